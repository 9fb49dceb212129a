#!/usr/bin/python3
"""The page in headless Firefox ESR, driven over WebDriver BiDi: one reference run through
?script= saves the table's picture and ends with the farewell on the page; then the settings
screen on the canvas equals the screen in the program's memory, pixel for pixel, and a
screenshot of it is taken.

    tests/web/firefox_check.py BUILD_WEB [GOLDEN_TABLE]
"""

import base64
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import websocket

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_checks  # noqa: E402  (the table, the server)

FIREFOX = os.environ.get('FIREFOX', '/usr/bin/firefox-esr')
RUN_TIMEOUT_S = 240


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def main():
    build_web = sys.argv[1]
    table = sys.argv[2] if len(sys.argv) > 2 else os.path.join(web_checks.SOURCE, 'tests',
                                                               'golden.txt')
    runs, stdout = web_checks.golden_runs(table)
    keys, program = b' \r', 'vexoralo'
    expected = runs[(program, keys)]['VEXORA00.BMP']
    server = web_checks.Server(build_web)
    profile = tempfile.mkdtemp(prefix='vexora-firefox-')
    downloads = tempfile.mkdtemp(prefix='vexora-downloads-')
    # Downloads into the folder, without asking.
    with open(os.path.join(profile, 'user.js'), 'w') as prefs:
        for name, value in (('browser.download.folderList', 2),
                            ('browser.download.dir', downloads),
                            ('browser.download.useDownloadDir', True),
                            ('browser.download.always_ask_before_handling_new_types', False),
                            ('browser.helperApps.neverAsk.saveToDisk', 'image/bmp'),
                            ('browser.shell.checkDefaultBrowser', False)):
            prefs.write('user_pref(%s, %s);\n' % (json.dumps(name), json.dumps(value)))
    port = free_port()
    firefox = subprocess.Popen([FIREFOX, '--headless', '--remote-debugging-port=%d' % port,
                                '--profile', profile, '--no-remote'],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    failures = []
    try:
        deadline = time.monotonic() + 60
        while True:
            try:
                # Firefox refuses a connection that names an origin.
                ws = websocket.create_connection('ws://127.0.0.1:%d/session' % port,
                                                 timeout=RUN_TIMEOUT_S, suppress_origin=True)
                break
            except (ConnectionError, OSError, websocket.WebSocketException):
                if time.monotonic() > deadline:
                    raise RuntimeError('Firefox did not open its WebDriver BiDi port')
                time.sleep(0.2)
        counter = [0]
        said = []

        def call(method, **params):
            counter[0] += 1
            ws.send(json.dumps({'id': counter[0], 'method': method, 'params': params}))
            while True:
                reply = json.loads(ws.recv())
                if reply.get('method') == 'log.entryAdded' and \
                        reply['params'].get('level') in ('error', 'warn'):
                    said.append(reply['params'].get('text'))
                if reply.get('id') == counter[0]:
                    if reply.get('type') == 'error' or 'error' in reply:
                        raise RuntimeError('%s: %s' % (method, reply))
                    return reply.get('result', {})

        call('session.new', capabilities={})
        call('session.subscribe', events=['log.entryAdded'])
        context = call('browsingContext.getTree')['contexts'][0]['context']
        url = server.url('%s.html?script=%s' % (program, web_checks.percent(keys)))
        started = time.monotonic()
        call('browsingContext.navigate', context=context, url=url, wait='complete')

        def evaluate(expression):
            result = call('script.evaluate', expression=expression, awaitPromise=False,
                          target={'context': context})
            return result.get('result', {})

        ended = None
        while time.monotonic() < started + RUN_TIMEOUT_S:
            value = evaluate('JSON.stringify(window.vexoraEnded || null)')
            if value.get('type') == 'string' and value['value'] != 'null':
                ended = json.loads(value['value'])
                break
            time.sleep(0.1)
        picture = os.path.join(downloads, 'VEXORA00.BMP')
        while time.monotonic() < started + RUN_TIMEOUT_S and not os.path.exists(picture):
            time.sleep(0.1)
        time.sleep(0.5)  # the file is complete once its temporary name is gone
        took = time.monotonic() - started
        if ended is None or ended['code'] != 0:
            failures.append('the run did not end well: %s' % ended)
        digest = (hashlib.sha256(open(picture, 'rb').read()).hexdigest()
                  if os.path.exists(picture) else None)
        if digest != expected:
            failures.append('VEXORA00.BMP has SHA-256 %s, expected %s' % (digest, expected))
        shown = evaluate("document.getElementById('status').textContent")
        if ended and shown.get('value') != ended['printed'][-1]:
            failures.append('the page shows %r at the end' % shown.get('value'))
        call('browsingContext.navigate', context=context, url=server.url(program + '.html'),
             wait='complete')
        while time.monotonic() < started + RUN_TIMEOUT_S:
            if evaluate('window.vexoraFrames > 0').get('value'):
                break
            time.sleep(0.1)
        font = json.dumps(web_checks.font_rows(build_web))
        same = evaluate('(%s)(%s)' % (web_checks.SCREEN_MATCHES, font)).get('value')
        if same != 'same':
            failures.append('the settings screen on the canvas: %s' % same)
        shot = base64.b64decode(call('browsingContext.captureScreenshot',
                                     context=context)['data'])
        if not shot.startswith(b'\x89PNG'):
            failures.append('the screenshot is no PNG')
        failures += ['the console said: %s' % s for s in said]
        print('firefox: %s %r saved %s in %.2f s; the settings screen: %s; a screenshot of %d '
              'bytes' % (program, keys, digest and digest[:16], took, same, len(shot)),
              flush=True)
        ws.close()
    finally:
        firefox.terminate()
        try:
            firefox.wait(10)
        except subprocess.TimeoutExpired:
            firefox.kill()
        shutil.rmtree(profile, ignore_errors=True)
        shutil.rmtree(downloads, ignore_errors=True)
    for f in failures:
        print('FAIL: firefox: ' + f)
    if failures:
        return 1
    print('The page in Firefox: every check passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
