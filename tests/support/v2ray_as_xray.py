#!/usr/bin/python3
# Debian's v2ray in the place of the Xray core: "run -c FILE" becomes
# "v2ray -config COPY", COPY being FILE without "metrics" (v2ray has no
# metrics endpoint). A forked helper serves that endpoint while v2ray runs;
# v2ray itself takes over this process, so ending the core ends v2ray.
import http.server, json, os, sys, threading, time

here = os.path.dirname(os.path.abspath(sys.argv[0]))
args = sys.argv[1:]
if args[:1] == ['version']:
    os.execvp('v2ray', ['v2ray', '-version'])

with open(args[args.index('-c') + 1]) as f:
    config = json.load(f)
metrics = config.pop('metrics', None)
copy = os.path.join(here, 'v2ray-%d.json' % os.getpid())
with open(copy, 'w') as f:
    json.dump(config, f)


class Vars(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'{"stats":{"outbound":{"proxy":{"uplink":0,"downlink":0}}}}'
        self.send_response(200)
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


if metrics:
    parent = os.getpid()
    if os.fork() == 0:
        host, port = metrics['listen'].rsplit(':', 1)
        server = http.server.ThreadingHTTPServer((host, int(port)), Vars)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        while os.getppid() == parent:
            time.sleep(0.1)
        os._exit(0)
os.execvp('v2ray', ['v2ray', '-config', copy])
