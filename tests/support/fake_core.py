#!/usr/bin/python3
# A stand-in for the proxy cores in tests. Its behaviour comes from
# "fake.json" in its own folder: {"xray": {...}, "mihomo": {...}, "version": "..."}.
#   lines / errLines   lines printed on stdout / stderr at start
#   chunks             [[text, delayMs], ...] written raw to stdout
#   noMetrics          do not serve the metrics endpoint
#   metricsDelayMs     wait before serving it
#   silentMetrics      accept on the metrics port and never answer
#   varsDelayMs        answer every metrics request but the first this late
#   exitAfterMs, exitCode, exitLines   exit by itself (after printing exitLines)
#   ignoreTerm         survive SIGTERM
#   inboundStatus      answer every request on the "ping" inbound with this status
#   noListen           mihomo: do not open the socks port
#   floodLines         write this many numbered lines to stdout as fast as the
#                      pipe takes them, then "flood done"; with floodExit, exit then
# Every start appends {"name", "pid", "argv", "asset", "config"} to "calls.jsonl".
import http.server, json, os, signal, socket, sys, threading, time

here = os.path.dirname(os.path.abspath(sys.argv[0]))
name = os.path.basename(sys.argv[0]).split('.')[0]


def load(path, default):
    try:
        with open(path) as f:
            return json.load(f)
    except Exception:
        return default


fake = load(os.path.join(here, 'fake.json'), {})
me = fake.get(name, {})

if len(sys.argv) > 1 and sys.argv[1] == 'version':
    print(fake.get('version', 'Xray 1.8.24 (Xray, Penetrates Everything.) Custom (go1.22.4 linux/amd64)'), flush=True)
    sys.exit(0)

if me.get('ignoreTerm'):
    signal.signal(signal.SIGTERM, signal.SIG_IGN)

config_path = None
for i, a in enumerate(sys.argv):
    if a in ('-c', '-f') and i + 1 < len(sys.argv):
        config_path = sys.argv[i + 1]
config = load(config_path, {}) if config_path else {}
with open(os.path.join(here, 'calls.jsonl'), 'a') as f:
    f.write(json.dumps({'name': name, 'pid': os.getpid(), 'argv': sys.argv[1:],
                        'asset': os.environ.get('XRAY_LOCATION_ASSET'), 'config': config}) + '\n')

served = [0]


class Vars(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        served[0] += 1
        if served[0] > 1:
            time.sleep(me.get('varsDelayMs', 0) / 1000.0)
        body = json.dumps(load(os.path.join(here, 'vars.json'), {})).encode()
        self.send_response(200 if self.path == '/debug/vars' else 404)
        self.send_header('Content-Type', 'application/json')
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def serve_metrics():
    time.sleep(me.get('metricsDelayMs', 0) / 1000.0)
    listen = config.get('metrics', {}).get('listen', '')
    if ':' not in listen:
        return
    host, port = listen.rsplit(':', 1)
    if me.get('silentMetrics'):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((host, int(port)))
        s.listen(64)
        held = []
        while True:
            c, _ = s.accept()
            held.append(c)
    http.server.ThreadingHTTPServer((host, int(port)), Vars).serve_forever()


class Inbound(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(me['inboundStatus'])
        self.send_header('Content-Length', '2')
        self.end_headers()
        self.wfile.write(b'ok')

    def log_message(self, *args):
        pass


def serve_inbound():
    for inbound in config.get('inbounds', []):
        if inbound.get('tag') == 'ping':
            http.server.ThreadingHTTPServer(('127.0.0.1', inbound['port']), Inbound).serve_forever()


def serve_socks():
    port = config.get('socks-port', 17891)
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('127.0.0.1', port))
    s.listen(16)
    while True:
        c, _ = s.accept()
        c.close()


for line in me.get('lines', []):
    print(line, flush=True)
for line in me.get('errLines', []):
    print(line, file=sys.stderr, flush=True)
for text, delay in me.get('chunks', []):
    sys.stdout.write(text)
    sys.stdout.flush()
    time.sleep(delay / 1000.0)

if name == 'xray' and not me.get('noMetrics'):
    threading.Thread(target=serve_metrics, daemon=True).start()
if name == 'xray' and 'inboundStatus' in me:
    threading.Thread(target=serve_inbound, daemon=True).start()
if name == 'mihomo' and not me.get('noListen'):
    threading.Thread(target=serve_socks, daemon=True).start()

def flood():
    count = me['floodLines']
    block = 2000
    for first in range(0, count, block):
        text = ''.join('flood line %09d %s\n' % (i, 'x' * 60) for i in range(first, min(count, first + block)))
        os.write(1, text.encode())
    os.write(1, b'flood done\n')
    if me.get('floodExit'):
        os._exit(0)


if 'floodLines' in me:
    threading.Thread(target=flood, daemon=True).start()

if 'exitAfterMs' in me:
    time.sleep(me['exitAfterMs'] / 1000.0)
    for line in me.get('exitLines', []):
        print(line, flush=True)
    os._exit(me.get('exitCode', 0))
while True:
    time.sleep(3600)
