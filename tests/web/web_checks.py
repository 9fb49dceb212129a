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
    """The bytes of a printf format as the table writes the keys: \\r, \\b, \\n, \\t, \\NNN."""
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
            try:
                value = self.evaluate(expression)
            except RuntimeError:
                value = None  # the page is still loading: what it asks about is not there yet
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


# Keys typed as the browser reports them: layout, key, code, modifiers (CDP bits: 1 Alt, 2 Ctrl,
# 4 Meta, 8 Shift), and the codes the program must read; None where the key is the browser's and
# the page must leave it alone (neither read nor its default prevented).
ALT, CTRL, SHIFT = 1, 2, 8
KEYS = [
    ('us', 'a', 'KeyA', 0, [97]),
    ('us', 'A', 'KeyA', SHIFT, [65]),
    ('us', '+', 'Equal', SHIFT, [43]),
    ('us', '3', 'Digit3', 0, [51]),
    ('us', 'Backspace', 'Backspace', 0, [8]),
    ('us', 'ArrowUp', 'ArrowUp', 0, [0, 72]),
    ('us', 'Delete', 'Delete', 0, [0, 83]),
    ('us', 'F1', 'F1', 0, [0, 59]),
    ('us', 'F10', 'F10', 0, [0, 68]),
    ('us', 'End', 'Numpad1', 0, [49]),       # the keypad types its digit whatever NumLock says
    ('us', '9', 'Numpad9', 0, [57]),
    ('us', 'Enter', 'NumpadEnter', 0, [13]),
    ('us', 'l', 'KeyL', CTRL, None),          # the browser's address bar
    ('us', 't', 'KeyT', CTRL, None),          # a new tab
    ('us', 'd', 'KeyD', ALT, None),
    ('us', 'F12', 'F12', 0, None),
    ('us', 'Shift', 'ShiftLeft', SHIFT, None),
    ('de', 'z', 'KeyY', 0, [122]),            # a German keyboard: Z where the US one has Y
    ('de', '\u00e4', 'Quote', 0, [132]),       # the PC's code of a-umlaut
    ('de', '\u00df', 'Minus', 0, [225]),       # sharp s
    ('de', '\u00dc', 'BracketLeft', SHIFT, [154]),
    ('de', '+', 'BracketRight', 0, [43]),
    ('de', '@', 'KeyQ', CTRL | ALT, [64]),    # AltGr+Q, reported as Ctrl and Alt
    ('de', 'Dead', 'Equal', 0, None),         # the acute accent waits for its letter
    ('de', '\u20ac', 'KeyE', CTRL | ALT, None),  # the euro sign: the PC has none
]
KEYS_NOT_DISPATCHED = [('F5', 'F5'), ('w', 'KeyW')]  # would reload or close the tab


def recorded_codes(browser):
    text = browser.evaluate("(function(){try{return FS.readFile('/tmp/session',"
                            "{encoding:'utf8'})}catch(e){return ''}})()") or ''
    return [int(line.split()[1]) for line in text.splitlines()[1:] if line.strip()]


def check_keys(browser, server):
    """Every row of KEYS typed into the page: the codes the program reads, in order."""
    browser.open(server.url('vexoralo.html'))
    if not browser.wait_for('window.vexoraFrames > 0 && !!Module.vexoraKeyCodes', 60):
        fail('keys: the page did not start')
        return
    browser.evaluate("window.vexoraPrevented = []; window.addEventListener('keydown', "
                     "function (e) { window.vexoraPrevented.push(e.defaultPrevented); })")
    expected = []
    for layout, key, code, mods, codes in KEYS:
        printable = len(key) == 1
        down = {'type': 'keyDown' if printable else 'rawKeyDown', 'key': key, 'code': code,
                'modifiers': mods}
        if printable and not (mods & CTRL and not mods & ALT):
            down['text'] = key
        before = len(recorded_codes(browser))
        browser.call('Input.dispatchKeyEvent', browser.session, **down)
        browser.call('Input.dispatchKeyEvent', browser.session, type='keyUp', key=key, code=code,
                     modifiers=mods)
        prevented = browser.evaluate('window.vexoraPrevented[window.vexoraPrevented.length - 1]')
        if codes is None:
            browser.pump(0.05)
            if len(recorded_codes(browser)) != before or prevented:
                fail('keys: %s %r %s is the browser\'s, but the page took it' % (layout, key, code))
            continue
        expected += codes
        deadline = time.monotonic() + 20
        while len(recorded_codes(browser)) < len(expected) and time.monotonic() < deadline:
            browser.pump(0.02)
        got = recorded_codes(browser)[before:]
        if got != codes or not prevented:
            fail('keys: %s %r %s gave %s, expected %s' % (layout, key, code, got, codes))
    for key, code in KEYS_NOT_DISPATCHED:
        codes = browser.evaluate("Module.vexoraKeyCodes({key: %s, code: %s, ctrlKey: %s, "
                                 "altKey: false, metaKey: false})" %
                                 (json.dumps(key), json.dumps(code),
                                  'true' if key == 'w' else 'false'))
        if codes is not None:
            fail('keys: %r %s is the browser\'s, but the page takes it as %s' % (key, code, codes))
    if recorded_codes(browser) != expected:
        fail('keys: the program read %s, expected %s' % (recorded_codes(browser), expected))
    for c in browser.complaints():
        fail('keys: the console said: ' + c)
    print('keys: %d rows typed' % len(KEYS), flush=True)


# The canvas against the machine's screen, computed here from the program's memory: the frame
# through the colour table (6 bits to 8 as v * 255 / 63, rounded), or each text cell's glyph
# from the font the page carries, foreground on background, the cursor on its rows 13 and 14.
SCREEN_MATCHES = """(function (font) {
  const canvas = document.getElementById('screen');
  const got = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  const part = function (k) { return Module._web_screen_part(k); };
  const mode = HEAPU8[part(0)];
  const text = part(1), frame = part(2), dac = part(3);
  const eight = function (v) { return Math.floor((v * 255 + 31) / 63); };
  const VGA = [[0,0,0],[0,0,170],[0,170,0],[0,170,170],[170,0,0],[170,0,170],[170,85,0],
               [170,170,170],[85,85,85],[85,85,255],[85,255,85],[85,255,255],[255,85,85],
               [255,85,255],[255,255,85],[255,255,255]];
  let w, h, want;
  if (mode === 0x13) {
    w = 320; h = 200;
    want = function (x, y) {
      const i = HEAPU8[frame + y * 320 + x];
      return [eight(HEAPU8[dac + 3 * i]), eight(HEAPU8[dac + 3 * i + 1]),
              eight(HEAPU8[dac + 3 * i + 2])];
    };
  } else {
    w = 640; h = 400;
    want = function (x, y) {
      const cell = text + 2 * (Math.floor(y / 16) * 80 + Math.floor(x / 8));
      const ch = HEAPU8[cell], attr = HEAPU8[cell + 1];
      const on = (font[ch][y % 16] >> (7 - x % 8)) & 1;
      return VGA[on ? attr & 15 : (attr >> 4) & 7];
    };
  }
  if (canvas.width !== w || canvas.height !== h)
    return 'canvas ' + canvas.width + 'x' + canvas.height;
  let wrong = 0, first = '';
  for (let y = 0; y < h; ++y)
    for (let x = 0; x < w; ++x) {
      const e = want(x, y), o = 4 * (y * w + x);
      if (got[o] !== e[0] || got[o + 1] !== e[1] || got[o + 2] !== e[2] || got[o + 3] !== 255) {
        if (wrong++ === 0)
          first = x + ',' + y + ': ' + [got[o], got[o + 1], got[o + 2]] + ' for ' + e;
      }
    }
  return wrong === 0 ? 'same' : wrong + ' pixels differ, the first at ' + first;
})"""


def font_rows(build_web):
    rows = []
    for line in open(os.path.join(build_web, 'obj', 'web_font.inc')):
        if line.startswith('{'):
            rows.append([int(v) for v in line.strip().strip('{},').split(',')])
    return rows


def check_screens(browser, server, build_web):
    """The settings screen, the picture and the isometric view on the canvas, pixel for pixel."""
    font = json.dumps(font_rows(build_web))
    for program, keys, screen in (('vexoralo', '', 'the settings screen'),
                                  ('vexoralo', ' ', 'the picture'),
                                  ('vexorahi', ' 3+', 'the isometric view')):
        browser.open(server.url(program + '.html'))
        if not browser.wait_for('window.vexoraFrames > 0 && !!Module.vexoraKeyCodes', 60):
            fail('%s: the page did not start' % screen)
            continue
        frames = browser.evaluate('window.vexoraFrames')
        browser.evaluate('window.vexoraType(%s)' % json.dumps([ord(c) for c in keys]))
        # Drawn once for every key and the settings screen once more on the way in.
        if keys:
            browser.wait_for('window.vexoraFrames >= %d' % (frames + len(keys)), 60)
        browser.pump(0.3)
        said = browser.evaluate('(%s)(%s)' % (SCREEN_MATCHES, font))
        if said != 'same':
            fail('%s: the canvas is not the screen: %s' % (screen, said))
        else:
            print('%s: the canvas is the screen' % screen, flush=True)
        for c in browser.complaints():
            fail('%s: the console said: %s' % (screen, c))


def wait_downloads(browser, n, seconds=60):
    deadline = time.monotonic() + seconds
    while len(browser.downloads()) < n and time.monotonic() < deadline:
        browser.pump(0.05)
    return browser.downloads()


def check_link(browser, server):
    """A landscape made with waits between the keys, saved; the page's link to it, opened in a
    new tab, saves the same picture; a broken link says why on the page."""
    browser.open(server.url('vexoralo.html'))
    if not browser.wait_for('window.vexoraFrames > 0', 60):
        fail('link: the page did not start')
        return
    # Before each key the program is at rest, and each wait of the session, in empty polls at 10^8
    # a second, is at least the time waited.
    waits = (0.2, 0.3, 0.1, 0.05)
    for keys, wait in zip(([ord('I')], [32], [8], [13]), waits):
        time.sleep(wait)
        browser.evaluate('window.vexoraType(%s)' % json.dumps(keys))
        browser.pump(0.05)
    made = wait_downloads(browser, 1)
    text = browser.evaluate("FS.readFile('/tmp/session', {encoding: 'utf8'})")
    polls = [int(line.split()[0]) for line in text.splitlines()[1:]]
    if len(polls) != len(waits) or any(p < w * 1e8 for p, w in zip(polls, waits)):
        fail('link: the waits %s do not stand for the times waited, %s s' % (polls, waits))
    address = browser.evaluate('window.vexoraLink()')
    if len(made) != 1 or not address or '#session=' not in address:
        fail('link: no picture (%d) or no link (%r)' % (len(made), address))
        return
    browser.open(address)
    again = wait_downloads(browser, 1)
    if len(again) != 1 or again[0] != made[0]:
        fail('link: the link made %s, not the picture %s' %
             ([(n, hashlib.sha256(d).hexdigest()) for n, d in again],
              hashlib.sha256(made[0][1]).hexdigest()))
    else:
        print('link: %d characters make %s again' % (len(address), made[0][0]), flush=True)
    for c in browser.complaints():
        fail('link: the console said: ' + c)
    for broken, why in (('VEX.ORA.session.vexorahi.1024x1024~0.32', 'vexorahi'),
                        ('VEX.ORA.session.vexoralo.512x512~zero.32', 'line 2')):
        browser.open(server.url('vexoralo.html#session=' + broken))
        said = browser.wait_for("document.getElementById('message').hidden ? '' : "
                                "document.getElementById('message').textContent", 60)
        if not said or why not in said:
            fail('link: the broken link %r says %r' % (broken, said))
        else:
            print('link: a broken link says: ' + said, flush=True)


# A new HiRes map in the picture (BACKSPACE: the whole pipeline, level 1, satellite view) timed
# in the page from the key to the frame drawn: a figure to read beside the native benchmark
# (bench_hi --benchmark_filter=BM_Pipeline/level:1/view:1/threads:1), not a check.
TIMED_KEYS = 12


def time_pipeline(browser, server, build):
    browser.open(server.url('vexorahi.html?build=' + build))
    started = time.monotonic()
    if not browser.wait_for('window.vexoraFrames > 0', 60):
        fail('speed: the page did not start')
        return
    first_frame = time.monotonic() - started
    browser.evaluate('window.vexoraType([32])')
    browser.wait_for('window.vexoraFrames >= 2', 60)
    browser.pump(0.2)
    took = browser.evaluate("""new Promise(function (done) {
      const times = [];
      function one() {
        const before = window.vexoraFrames, t = performance.now();
        window.vexoraType([8]);
        (function look() {
          if (window.vexoraFrames > before) {
            times.push(performance.now() - t);
            if (times.length < %d) setTimeout(one, 20); else done(times);
          } else {
            setTimeout(look, 0);
          }
        })();
      }
      one();
    })""" % TIMED_KEYS)
    took.sort()
    print('speed: %s build, a new HiRes map from the key to its frame: median %.1f ms, '
          'fastest %.1f ms (%d keys); the page\'s first frame %.0f ms after it was opened' %
          (build, took[len(took) // 2], took[0], len(took), first_frame * 1000), flush=True)


# The page at rest: the share of a core its renderer's main thread was busy for, over 10 s of the
# settings screen waiting for a key. A page that polled would be busy all the time.
def check_idle(browser, server):
    browser.open(server.url('vexorahi.html'))
    if not browser.wait_for('window.vexoraFrames > 0', 60):
        fail('idle: the page did not start')
        return
    browser.call('Performance.enable', browser.session)
    def busy():
        metrics = browser.call('Performance.getMetrics', browser.session)['metrics']
        return {m['name']: m['value'] for m in metrics}['TaskDuration']
    before, t0 = busy(), time.monotonic()
    browser.pump(10)
    share = (busy() - before) / (time.monotonic() - t0)
    print('idle: the page at rest kept its renderer busy %.2f %% of the time' % (share * 100),
          flush=True)
    if share > 0.5:
        fail('idle: the page at rest is busy %.0f %% of the time' % (share * 100))


def check_hundred(browser, server, digest):
    """A hundred saves of one picture in one script: every download arrives, in order, with the
    same bytes, and the run ends as the programs' does at the limit: its message, the farewell."""
    browser.open(server.url('vexoralo.html?script=' + percent(b' ' + b'\r' * 100)))
    ended = browser.wait_for('window.vexoraEnded || null')
    got = wait_downloads(browser, 100, 120)
    names = [n for n, _ in got]
    if names != ['VEXORA%02d.BMP' % i for i in range(100)]:
        fail('a hundred saves: downloads %s' % names)
    if any(hashlib.sha256(d).hexdigest() != digest for _, d in got):
        fail('a hundred saves: not every picture has the bytes of the first')
    if not ended or ended['printed'] != ['BMP file limit reached!',
                                         'Thank you for using VEX ORA LoRes v1.4!']:
        fail('a hundred saves: the run ended with %s' % ended)
    for c in browser.complaints():
        fail('a hundred saves: the console said: ' + c)
    print('a hundred saves: %d downloads in order, then %s' %
          (len(got), ended and ended['printed']), flush=True)


def check_failed_loads(browser, server):
    """The program's script or its WebAssembly cannot be fetched: one sentence on the page."""
    for blocked, says in (('*vexorahi-simd.js', 'could not be loaded'),
                          ('*vexorahi-simd.wasm', 'could not be loaded')):
        browser.open('about:blank')
        browser.call('Network.enable', browser.session)
        browser.call('Network.setBlockedURLs', browser.session, urls=[blocked])
        browser.call('Page.navigate', browser.session, url=server.url('vexorahi.html?build=simd'))
        said = browser.wait_for("document.getElementById('message').hidden ? '' : "
                                "document.getElementById('message').textContent", 60)
        if not said or says not in said:
            fail('without %s the page says %r' % (blocked, said))
        else:
            print('without %s the page says: %s' % (blocked, said), flush=True)


def main():
    build_web = sys.argv[1]
    table = sys.argv[2] if len(sys.argv) > 2 else os.path.join(SOURCE, 'tests', 'golden.txt')
    runs, stdout = golden_runs(table)
    server = Server(build_web)
    downloads = tempfile.mkdtemp(prefix='vexora-downloads-')
    browser = Browser(downloads)
    try:
        check_keys(browser, server)
        check_screens(browser, server, build_web)
        check_link(browser, server)
        check_idle(browser, server)
        check_failed_loads(browser, server)
        check_hundred(browser, server, runs[('vexoralo', b' \r')]['VEXORA00.BMP'])
        for build in ('simd', 'plain'):
            time_pipeline(browser, server, build)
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
