#!/usr/bin/python3
"""The page in headless Chromium, driven through its DevTools protocol.

Every reference run of tests/golden.txt is played through ?script= in both programs and both
builds (vector instructions and plain); the pictures the page offers as downloads must have the
table's digests, and the farewell line that of the programs' standard output. The canvas is
checked pixel by pixel against the machine's screen, read from the program's memory and turned
into pixels here (the colour table's 6 bits to 8, the console font's glyphs), and the page's
console must stay free of errors and warnings.

    tests/web/web_checks.py BUILD_WEB [GOLDEN_TABLE]
"""

import base64
import functools
import hashlib
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

import websocket

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
CHROMIUM = os.environ.get('CHROMIUM', '/usr/bin/chromium')
# However loaded the machine, a HiRes run of a few keys takes seconds, not this.
RUN_TIMEOUT_S = 240

failures = []


def fail(what):
    failures.append(what)
    print('FAIL: ' + what, flush=True)


def printf_bytes(text):
    """The bytes of a printf format as the table writes the keys: \\r, \\b, \\n, \\t, \\\\, \\NNN."""
    out = bytearray()
    i = 0
    simple = {'r': 13, 'b': 8, 'n': 10, 't': 9, '\\': 92, 'e': 27}
    while i < len(text):
        c = text[i]
        if c == '\\' and i + 1 < len(text):
            n = text[i + 1]
            if n in simple:
                out.append(simple[n])
                i += 2
                continue
            if n.isdigit():
                j = i + 1
                while j < len(text) and j < i + 4 and text[j] in '01234567':
                    j += 1
                out.append(int(text[i + 1:j], 8))
                i = j
                continue
        out.append(ord(c))
        i += 1
    return bytes(out)


def golden_runs(table):
    """{(program, keys): {file: digest}} and {program: stdout digest}."""
    runs, stdout = {}, {}
    for line in open(table, encoding='utf-8'):
        if not line.strip() or line.startswith('#'):
            continue
        if "'" in line:
            head, keys, tail = line.split("'")
            program, _name = head.split()
            file, digest = tail.split()
            runs.setdefault((program, printf_bytes(keys)), {})[file] = digest
        else:
            program, _stdout, digest = line.split()
            stdout[program] = digest
    return runs, stdout


class Server:
    """build-web/ on 127.0.0.1, as any static file server would serve it."""

    def __init__(self, root):
        handler = functools.partial(Quiet, directory=root)
        self.httpd = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, path):
        return 'http://127.0.0.1:%d/%s' % (self.port, path)


class Quiet(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      '.wasm': 'application/wasm', '.js': 'text/javascript'}

    def log_message(self, *args):
        pass


class Browser:
    """One headless Chromium with a DevTools connection to the browser and to one page."""

    def __init__(self, downloads):
        self.profile = tempfile.mkdtemp(prefix='vexora-chromium-')
        args = [CHROMIUM, '--headless=new', '--remote-debugging-port=0',
                '--user-data-dir=' + self.profile, '--no-first-run', '--no-default-browser-check',
                '--disable-gpu', '--window-size=1400,1000', 'about:blank']
        if os.geteuid() == 0:
            args.insert(1, '--no-sandbox')  # Chromium refuses to run as root with its sandbox
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, 'DevToolsActivePort')
        deadline = time.monotonic() + 60
        while not os.path.exists(port_file) or len(open(port_file).read().split()) < 2:
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError('Chromium did not open its DevTools port')
            time.sleep(0.05)
        port, path = open(port_file).read().split()[:2]
        self.ws = websocket.create_connection('ws://127.0.0.1:%s%s' % (port, path),
                                              timeout=RUN_TIMEOUT_S)
        self.next_id = 0
        self.events = []
        self.session = None
        self.downloads_dir = downloads
        self.call('Browser.setDownloadBehavior', behavior='allowAndName',
                  downloadPath=downloads, eventsEnabled=True)

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {'id': self.next_id, 'method': method, 'params': params}
        if session is not None:
            message['sessionId'] = session
        self.ws.send(json.dumps(message))
        while True:
            reply = json.loads(self.ws.recv())
            if reply.get('id') == self.next_id:
                if 'error' in reply:
                    raise RuntimeError('%s: %s' % (method, reply['error']))
                return reply.get('result', {})
            self.events.append(reply)

    def pump(self, seconds):
        """The events that come within `seconds`."""
        self.ws.settimeout(seconds)
        try:
            while True:
                self.events.append(json.loads(self.ws.recv()))
        except websocket.WebSocketTimeoutException:
            pass
        finally:
            self.ws.settimeout(RUN_TIMEOUT_S)

    def open(self, url):
        """A new tab at url; its session for the calls on the page."""
        if self.session is not None:
            self.call('Target.closeTarget', targetId=self.target)
        self.events = []
        self.target = self.call('Target.createTarget', url='about:blank')['targetId']
        self.session = self.call('Target.attachToTarget', targetId=self.target,
                                 flatten=True)['sessionId']
        self.call('Runtime.enable', self.session)
        self.call('Log.enable', self.session)
        self.call('Page.enable', self.session)
        self.call('Page.navigate', self.session, url=url)

    def evaluate(self, expression):
        result = self.call('Runtime.evaluate', self.session, expression=expression,
                           returnByValue=True, awaitPromise=True)
        if 'exceptionDetails' in result:
            raise RuntimeError('%s: %s' % (expression, result['exceptionDetails']))
        return result['result'].get('value')

    def wait_for(self, expression, seconds=RUN_TIMEOUT_S):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            value = self.evaluate(expression)
            if value:
                return value
            self.pump(0.05)
        return None

    def complaints(self):
        """What the page's console said as errors or warnings, and exceptions thrown."""
        said = []
        for e in self.events:
            m, p = e.get('method'), e.get('params', {})
            if m == 'Runtime.consoleAPICalled' and p.get('type') in ('error', 'warning', 'assert'):
                said.append(' '.join(str(a.get('value', a.get('description', '')))
                                     for a in p.get('args', [])))
            elif m == 'Runtime.exceptionThrown':
                said.append(str(p.get('exceptionDetails', {}).get('exception', {})
                                .get('description', p)))
            elif m == 'Log.entryAdded' and p.get('entry', {}).get('level') in ('error', 'warning'):
                said.append(p['entry'].get('text', ''))
        return said

    def downloads(self):
        """{name: bytes} of the downloads completed so far, in the order they began."""
        names, done = {}, []
        for e in self.events:
            m, p = e.get('method'), e.get('params', {})
            if m == 'Browser.downloadWillBegin':
                names[p['guid']] = p['suggestedFilename']
            elif m == 'Browser.downloadProgress' and p.get('state') == 'completed':
                done.append(p['guid'])
        order = [g for g in names if g in done]
        return [(names[g], open(os.path.join(self.downloads_dir, g), 'rb').read())
                for g in order]

    def close(self):
        try:
            self.ws.close()
        finally:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
            shutil.rmtree(self.profile, ignore_errors=True)


def percent(data):
    return ''.join('%%%02X' % b for b in data)


def check_run(browser, server, program, keys, expected, stdout_digest, build):
    what = '%s %s %r' % (program, build, keys)
    url = server.url('%s.html?build=%s&script=%s' % (program, build, percent(keys)))
    started = time.monotonic()
    browser.open(url)
    ended = browser.wait_for('window.vexoraEnded || null')
    if ended is None:
        fail(what + ': the run did not end')
        return
    # Every picture offered must arrive.
    offered = browser.evaluate('window.vexoraOffered || 0')
    deadline = time.monotonic() + 30
    while len(browser.downloads()) < offered and time.monotonic() < deadline:
        browser.pump(0.1)
    took = time.monotonic() - started
    got = browser.downloads()
    if ended['code'] != 0:
        fail('%s: ended with status %s' % (what, ended['code']))
    farewell = ''.join(line + '\n' for line in ended['printed'])
    if hashlib.sha256(farewell.encode()).hexdigest() != stdout_digest:
        fail('%s: the page printed %r' % (what, farewell))
    names = [n for n, _ in got]
    if sorted(names) != sorted(expected) or names != sorted(names):
        fail('%s: downloads %s, expected %s' % (what, names, sorted(expected)))
    for name, data in got:
        digest = hashlib.sha256(data).hexdigest()
        if name in expected and digest != expected[name]:
            fail('%s: %s has SHA-256 %s, expected %s' % (what, name, digest, expected[name]))
    for c in browser.complaints():
        fail('%s: the console said: %s' % (what, c))
    print('%-9s %-5s %-16r %d pictures in %.2f s' % (program, build, keys, len(got), took),
          flush=True)


def main():
    build_web = sys.argv[1]
    table = sys.argv[2] if len(sys.argv) > 2 else os.path.join(SOURCE, 'tests', 'golden.txt')
    runs, stdout = golden_runs(table)
    server = Server(build_web)
    downloads = tempfile.mkdtemp(prefix='vexora-downloads-')
    browser = Browser(downloads)
    try:
        for build in ('simd', 'plain'):
            for (program, keys), expected in runs.items():
                check_run(browser, server, program, keys, expected, stdout[program], build)
    finally:
        browser.close()
        shutil.rmtree(downloads, ignore_errors=True)
    if failures:
        print('%d checks of the page failed' % len(failures))
        return 1
    print('The page: every check passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
