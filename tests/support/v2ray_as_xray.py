#!/usr/bin/python3
# Debian's v2ray in the place of the Xray core: "run -c FILE" becomes
# "v2ray -config COPY", COPY being FILE without what v2ray 4.34 cannot read
# ("metrics", the "quic" sniffer). The copy carries credentials: it is written
# 0600 in a private temporary folder, and a forked helper removes it when the
# core ends; the same helper serves the metrics endpoint while v2ray runs.
# v2ray itself takes over this process, so ending the core ends v2ray.
import http.server, json, os, shutil, sys, tempfile, threading, time

args = sys.argv[1:]
if args[:1] == ['version']:
    os.execvp('v2ray', ['v2ray', '-version'])

with open(args[args.index('-c') + 1]) as f:
    config = json.load(f)
metrics = config.pop('metrics', None)
for inbound in config.get('inbounds') or []:
    sniffing = inbound.get('sniffing')
    if isinstance(sniffing, dict) and isinstance(sniffing.get('destOverride'), list):
        sniffing['destOverride'] = [d for d in sniffing['destOverride'] if d != 'quic']

folder = tempfile.mkdtemp(prefix='v2ray-as-xray-')  # 0700
copy = os.path.join(folder, 'config.json')
with os.fdopen(os.open(copy, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), 'w') as f:
    json.dump(config, f)


class Vars(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'{"stats":{"outbound":{"proxy":{"uplink":0,"downlink":0}}}}'
        self.send_response(200)
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


parent = os.getpid()
if os.fork() == 0:
    # Out of the core's process group: the folder goes even when the group is killed.
    os.setsid()
    if metrics:
        host, port = metrics['listen'].rsplit(':', 1)
        server = http.server.ThreadingHTTPServer((host, int(port)), Vars)
        threading.Thread(target=server.serve_forever, daemon=True).start()
    while os.getppid() == parent:
        time.sleep(0.1)
    shutil.rmtree(folder, ignore_errors=True)
    os._exit(0)
os.execvp('v2ray', ['v2ray', '-config', copy])
