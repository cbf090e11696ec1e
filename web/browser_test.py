#!/usr/bin/python3
"""runnoch-web in a real browser: Debian's chromium, driven headless through
chromium-driver by python3-selenium, against a real Runnoch (the conveyor
example with a few data objects added) and a real runnoch-web.

One Runnoch, one runnoch-web and one browser session serve all cases.
With RUNNOCH_WEB_SCREENSHOTS=DIR the state machine, trend and types pages
are saved there as web-state-machine.png, web-trend.png, web-history.png
(three days from a history store), web-types.png (an edit with an error) and
web-types-mended.png.

Run: /usr/bin/python3 web/browser_test.py --runnoch build/runtime/Runnoch
     --web build/web/runnoch-web --cli build/tools/runnoch-cli --source .
"""
import argparse
import math
import os
import re
import select
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

ARGS = None

EXTRA_OBJECTS = """
// Added by the browser test.
DAT 50 10 Setpoint
  Format = float
  Unit = -
DAT 50 20 Other
  Format = float
  Unit = -
DAT 50 30 <b>x</b>
  Format = float
  Unit = -
END
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout, interval=0.02):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def read_until(process, pattern, timeout):
    """Reads the process's output until it matches `pattern`; the match."""
    deadline = time.monotonic() + timeout
    fd = process.stdout.fileno()
    buffer = getattr(process, "seen", "")
    while True:
        match = re.search(pattern, buffer)
        if match:
            process.seen = buffer[match.end():]
            return match
        left = deadline - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            break
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        buffer += chunk.decode("utf-8", "replace")
    raise RuntimeError("no %r in the output: %s" % (pattern, buffer))


def as_number(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return None


def http(url, method="GET", headers=None, body=None):
    request = urllib.request.Request(url, method=method, headers=headers or {}, data=body)
    try:
        with urllib.request.urlopen(request, timeout=5) as response:
            return response.status, response.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode("utf-8", "replace")


class Plant:
    """The run-time and runnoch-web for the cases."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="runnoch-web-")
        example = os.path.join(ARGS.source, "examples", "conveyor")
        for name in os.listdir(example):
            if name.endswith((".tqd", ".iod", ".str")):
                shutil.copy(os.path.join(example, name), self.dir)
        config = os.path.join(self.dir, "conveyor.tqd")
        with open(config) as f:
            text = f.read()
        with open(config, "w") as f:
            f.write(text[: text.rindex("END")] + EXTRA_OBJECTS)
        self.port = free_port()
        self.runtime = subprocess.Popen(
            [ARGS.runnoch, config], cwd=self.dir, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.runtime.stdin.write(b"\n%d\n\n" % self.port)
        self.runtime.stdin.flush()
        read_until(self.runtime, r"RTDB Server \(port %d\) started" % self.port, 15)
        self.webs = []
        self.web_port, _ = self.start_web([])
        self.url = "http://127.0.0.1:%d/" % self.web_port

    def start_web(self, extra, listen="127.0.0.1"):
        port = free_port()
        web = subprocess.Popen(
            [ARGS.web, "--port", str(self.port), "--listen", "%s:%d" % (listen, port),
             "--writable", "Setpoint.Dat"] + extra,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.webs.append(web)
        match = read_until(web, r"serving (\S+)", 10)
        # Connected once the objects are listed.
        wait_for(lambda: '"connected":true' in http("http://127.0.0.1:%d/api/objects" % port,
                 headers=self.token_header(match.group(1)))[1], 10, 0.05)
        return port, match.group(1)

    @staticmethod
    def token_header(address):
        token = re.search(r"token=(\w+)", address)
        return {"X-Runnoch-Token": token.group(1)} if token else {}

    def cli(self, *args):
        result = subprocess.run([ARGS.cli, "--port", str(self.port)] + list(args),
                                capture_output=True, text=True, timeout=10)
        return result.returncode, result.stdout.strip()

    def close(self):
        for web in self.webs:
            web.terminate()
            try:
                self.assert_exit(web)
            except subprocess.TimeoutExpired:
                web.kill()
        try:
            self.runtime.stdin.write(b"q\n")
            self.runtime.stdin.flush()
            self.runtime.wait(10)
        except Exception:
            self.runtime.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    @staticmethod
    def assert_exit(web):
        if web.wait(10) != 0:
            raise RuntimeError("runnoch-web ended with %d" % web.returncode)


class WebPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.plant = Plant()
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        cls.profile = tempfile.mkdtemp(prefix="runnoch-chromium-")
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--window-size=1280,860",
                     "--user-data-dir=" + cls.profile):
            options.add_argument(flag)
        cls.browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        cls.browser.set_page_load_timeout(15)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.plant.close()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def open(self, fragment=""):
        self.browser.get(self.plant.url + fragment)
        self.assertTrue(wait_for(lambda: self.js("return state.objects.size > 0 && state.source !== null"), 5),
                        "the page did not load the objects")

    def js(self, script, *args):
        return self.browser.execute_script(script, *args)

    def row_text(self, name, column):
        return self.js("""const row = [...document.querySelectorAll('#objects tbody tr')]
                            .find((r) => r.dataset.name === arguments[0]);
                          return row ? row.cells[arguments[1]].textContent : null;""", name, column)

    def filter_names(self, text):
        box = self.browser.find_element(By.ID, "name-filter")
        box.clear()
        box.send_keys(text)

    def test_value_set_with_the_cli_shows_within_one_second(self):
        self.open("#objects")
        self.filter_names("Setpoint")
        self.assertEqual(self.plant.cli("set", "Setpoint.Dat", "42.5")[0], 0)
        set_at = time.monotonic()
        shown = wait_for(lambda: as_number(self.row_text("Setpoint", 3)) == 42.5, 1.0, 0.01)
        self.assertTrue(shown, "Setpoint shows %r" % self.row_text("Setpoint", 3))
        self.assertLess(time.monotonic() - set_at, 1.0)

    def test_diagram_highlights_the_new_state_and_marks_the_transition(self):
        self.open("#machine=BeltControl")
        self.assertTrue(wait_for(lambda: self.js(
            "return document.querySelector('#diagram g.node.current')?.id"), 5) == "state_1")
        # Stop button and light barrier report LOW (inverted inputs), then
        # start is pressed: Stopped -> Running.
        for name, raw in (("StopButton", "1"), ("LightBarrier", "1"), ("StartButton", "1")):
            self.assertEqual(self.plant.cli("set", name + ".Raw", raw)[0], 0)
        current = lambda: self.js("return document.querySelector('#diagram g.node.current')?.id")
        wait_for(lambda: current() == "state_2", 2)
        self.assertEqual(current(), "state_2")
        marked = lambda: self.js(
            "return [...document.querySelectorAll('#diagram g.edge.last')].map((g) => g.id)")
        wait_for(lambda: marked() == ["tr_1_2_1"], 2)
        self.assertEqual(marked(), ["tr_1_2_1"])
        self.assertIn("Running", self.browser.find_element(By.ID, "machine-state").text)
        self.assertIn("Stopped", self.browser.find_element(By.ID, "transitions").text)
        self.assertRegex(self.browser.find_element(By.ID, "machine-time").text, r"\d+ s")
        self.plant.cli("set", "StartButton.Raw", "0")
        self.screenshot("web-state-machine.png")

    def test_trend_of_one_five_two_shows_three_steps(self):
        self.assertEqual(self.plant.cli("set", "Setpoint.Dat", "3.5")[0], 0)
        for value in ("1", "5", "2"):
            self.assertEqual(self.plant.cli("set", "Other.Dat", value)[0], 0)
            time.sleep(0.3)
        self.assertEqual(self.plant.cli("set", "Setpoint.Dat", "4")[0], 0)
        self.open("#trend=Other.Dat")
        steps = wait_for(lambda: self.js(
            "return (plot.steps && plot.steps['Other.Dat']) || null"), 3)
        # The last three changes (before them the object's first value).
        steps = steps[-3:]
        self.assertEqual([s["value"] for s in steps], [1, 5, 2])
        # Level segments at three heights, each starting where the previous
        # one ends: steps, not slopes.
        for before, after in zip(steps, steps[1:]):
            self.assertAlmostEqual(before["x2"], after["x1"], places=3)
            self.assertNotAlmostEqual(before["y"], after["y"], places=1)
        color = self.js("""const s = plot.steps['Other.Dat'].at(-2);
            const c = document.getElementById('trend-canvas'), r = window.devicePixelRatio || 1;
            const d = c.getContext('2d').getImageData(Math.round((s.x1 + s.x2) / 2 * r),
                                                      Math.floor(s.y * r), 1, 1).data;
            return [d[0], d[1], d[2]];""")
        self.assertEqual(color, [0x15, 0x65, 0xc0], "the middle step is not drawn")
        csv = self.js("""return fetch(document.getElementById('trend-csv').href).then((r) => r.text());""")
        self.assertEqual(csv.splitlines()[0], "time,Other.Dat")
        self.assertEqual([as_number(line.split(",")[1]) for line in csv.splitlines()[1:]][-3:], [1, 5, 2])
        # A second attribute on the same time axis.
        self.browser.get(self.plant.url + "#trend=Other.Dat,Setpoint.Dat")
        self.assertTrue(wait_for(lambda: self.js(
            "return plot.steps && Object.keys(plot.steps).length === 2"), 3))
        # Zoom: a drag from before the first of the three changes to the
        # right end of the plot.
        canvas = self.browser.find_element(By.ID, "trend-canvas")
        start = self.js("return plot.steps['Other.Dat'].at(-3).x1 - 60")
        width = self.js("return arguments[0].clientWidth", canvas)
        height = self.js("return arguments[0].clientHeight", canvas)
        ActionChains(self.browser).move_to_element_with_offset(canvas, start - width / 2, 0) \
            .click_and_hold().move_by_offset(width - 30 - start, 10).release().perform()
        self.assertTrue(self.js("return state.trend.zoom !== null"))
        wide = self.js("const s = plot.steps['Other.Dat'].at(-2); return s.x2 - s.x1")
        self.assertGreater(wide, 100, "zoomed in, a 0.3 s step is wide")
        self.assertLess(height, 2000)
        self.screenshot("web-trend.png")

    def test_trends_from_the_history_store_reach_back_days(self):
        # A store as runnoch-historian leaves it (its documented schema):
        # three days of Setpoint.Dat stepping every two hours, and Other.Dat
        # changing every ten seconds with a gap of two hours.
        db = os.path.join(self.plant.dir, "history.db")
        now = int(time.time() * 1000)
        start = now - 3 * 86400000
        c = sqlite3.connect(db)
        c.executescript("""
            PRAGMA journal_mode=WAL;
            CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);
            CREATE TABLE series(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
            CREATE TABLE sample(series INTEGER NOT NULL, t INTEGER NOT NULL, seq INTEGER NOT NULL,
              value TEXT, num REAL, quality INTEGER NOT NULL, PRIMARY KEY (series, t, seq)) WITHOUT ROWID;
            CREATE INDEX sample_seq ON sample(seq);
            INSERT INTO meta VALUES ('schema', '1');
            INSERT INTO series VALUES (1, 'Setpoint.Dat'), (2, 'Other.Dat');""")
        rows, seq = [], 0
        setpoints = []
        for i in range(36):
            t, v = start + i * 7200000, [20, 35, 50, 35][i % 4]
            setpoints.append([t, v])
            rows.append((1, t, v, 0))
        gap = (start + 40 * 3600000, start + 42 * 3600000)
        for i in range(3 * 8640):
            t = start + i * 10000
            v = round(40 + 25 * math.sin(i / 1200.0) + 5 * math.sin(i / 42.0), 2)
            rows.append((2, t, None, 3) if gap[0] <= t < gap[1] else (2, t, v, 0))
        for series, t, v, quality in rows:
            seq += 1
            c.execute("INSERT INTO sample VALUES (?, ?, ?, ?, ?, ?)",
                      (series, t, seq, None if v is None else str(v), v, quality))
        c.commit()
        c.close()
        port, _ = self.plant.start_web(["--history-db", db])
        self.browser.get("http://127.0.0.1:%d/#trend=Setpoint.Dat,Other.Dat" % port)
        self.assertTrue(wait_for(lambda: self.js("return state.session && state.session.historyDb"), 5))
        self.js("""const s = document.getElementById('trend-window'); s.value = '604800';
                   s.dispatchEvent(new Event('change'));""")
        self.assertTrue(wait_for(lambda: self.js(
            "return plot.steps && (plot.steps['Setpoint.Dat'] || []).length >= 36"), 5),
            "the three days of the store are not drawn: %s" % self.js(
                "return JSON.stringify([document.getElementById('trend-window').value, document.getElementById('trend-problem').textContent, [...state.trend.series.entries()].map(([n, s]) => [n, s.points.length]), Object.keys(plot.steps || {})])"))
        # Every step of the set-point at its own time and value.
        points = self.js("return state.trend.series.get('Setpoint.Dat').points")
        self.assertEqual(points[:36], setpoints)
        other = self.js("return state.trend.series.get('Other.Dat').points")
        self.assertLess(len(other), 3 * 8640 / 2, "a long window is reduced")
        self.assertIn(None, [v for _, v in other], "the gap is shown as a gap")
        stored = {t: v for s, t, v, q in rows if s == 2}
        for t, v in other:
            if t < now:  # later ones are this server's own live changes
                self.assertEqual(stored.get(t, "missing"), v, "a point that is no stored row")
        # The export holds every row of the window, unreduced.
        csv = self.js("return fetch(document.getElementById('trend-csv').href).then((r) => r.text());")
        lines = csv.splitlines()
        self.assertEqual(lines[0], "time,Setpoint.Dat,Other.Dat")
        self.assertGreaterEqual(len(lines), 3 * 8640 - 10)
        self.screenshot("web-history.png")

    def test_writes_reach_writable_attributes_only(self):
        self.open("#objects")

        def write(target, value):
            self.js("document.getElementById('write-result').textContent = ''")
            for element_id, text in (("write-target", target), ("write-value", value)):
                box = self.browser.find_element(By.ID, element_id)
                box.clear()
                box.send_keys(text)
            self.browser.find_element(By.ID, "write-button").click()
            return wait_for(lambda: self.browser.find_element(By.ID, "write-result").text
                            not in ("", "writing\u2026") and
                            self.browser.find_element(By.ID, "write-result").text, 3)

        self.assertEqual(write("Setpoint.Dat", "77"), "written")
        self.assertEqual(as_number(self.plant.cli("get", "Setpoint.Dat")[1]), 77)
        before = self.plant.cli("get", "Other.Dat")
        result = write("Other.Dat", "99")
        self.assertIn("refused", result)
        self.assertIn("not writable", result)
        self.assertEqual(self.plant.cli("get", "Other.Dat"), before)
        # A write from another origin, even with the page's write token.
        token = self.js("return state.session.writeToken")
        status, _ = http(self.plant.url + "api/write", "POST",
                         {"Content-Type": "application/json", "Origin": "http://evil.example",
                          "X-Runnoch-Write": token},
                         b'{"name":"Setpoint","attr":"Dat","value":"1"}')
        self.assertEqual(status, 403)
        self.assertEqual(as_number(self.plant.cli("get", "Setpoint.Dat")[1]), 77)

    def test_html_characters_in_names_are_shown_as_text(self):
        self.open("#objects")
        self.filter_names("<b>")
        self.assertTrue(wait_for(lambda: self.row_text("<b>x</b>", 0) == "<b>x</b>", 2))
        self.assertEqual(self.js("return document.querySelectorAll('#objects b').length"), 0)

    def test_beyond_loopback_every_request_needs_the_token(self):
        # This machine's non-loopback addresses may not exist in a test
        # container; listening on all of them and connecting over 127.0.0.1
        # applies the same rules.
        port, address = self.plant.start_web([], listen="0.0.0.0")
        token = re.search(r"token=(\w+)", address).group(1)
        base = "http://127.0.0.1:%d/" % port
        for path in ("", "app.js", "api/objects", "api/session", "api/events"):
            self.assertEqual(http(base + path)[0], 401, path)
        self.assertEqual(http(base + "api/objects?token=" + "0" * 32)[0], 401)
        self.assertEqual(http(base + "api/objects", headers={"X-Runnoch-Token": token})[0], 200)
        # The browser opens the printed address; the token becomes a cookie
        # for the page's requests and leaves the address bar.
        self.browser.get(base + "?token=" + token)
        self.assertTrue(wait_for(lambda: self.js("return state.objects.size > 0"), 5))
        self.assertNotIn("token", self.browser.current_url)

    def test_server_survives_malformed_and_vanishing_clients(self):
        host = ("127.0.0.1", self.plant.web_port)
        for garbage in (b"\x00\xff garbage\r\n\r\n", b"GET / HTTP/1.1\r\nHost: " + b"x" * 70000 + b"\r\n\r\n",
                        b"POST /api/write HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 999999999\r\n\r\n",
                        b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"):
            with socket.create_connection(host, timeout=5) as s:
                s.sendall(garbage)  # and go away without reading
        self.assertEqual(http(self.plant.url + "api/session")[0], 200)
        # A name server that points another name at this machine gets nothing.
        self.assertEqual(http(self.plant.url + "api/objects", headers={"Host": "evil.example"})[0], 421)

    def test_types_page_shows_diagnostics_and_the_diagram_of_an_edit(self):
        self.open("#types=Belt")
        self.assertTrue(wait_for(lambda: self.js(
            "return !!document.querySelector('#types-diagram g[id=\"tr_3_2_2\"]')"), 5), "no diagram of Belt")
        self.assertIn("state Running", self.browser.find_element(By.ID, "types-view").text)
        self.assertEqual(self.js("return document.getElementById('types-select').value"), "Belt")
        self.browser.find_element(By.ID, "types-edit").click()
        text = self.js("return document.getElementById('types-editor').value")
        self.assertIn("state Full\n", text)
        edit = """const box = document.getElementById('types-editor');
                  box.value = arguments[0]; box.dispatchEvent(new Event('input'));"""
        # An unknown input: its diagnostic appears with its line within a second.
        broken = text.replace("state Full\n  entry Motor_OFF\n  Stop_HIGH",
                              "state Full\n  entry Motor_OFF\n  Stop_HIGHX")
        self.assertNotEqual(broken, text)
        line = broken[: broken.index("Stop_HIGHX")].count("\n") + 1
        typed = time.monotonic()
        self.js(edit, broken)
        diagnostic = lambda: self.js("""const li = document.querySelector('#types-diagnostics li.error');
                                        return li ? [li.dataset.line, li.textContent] : null;""")
        self.assertTrue(wait_for(diagnostic, 1.0, 0.01), "no diagnostic within a second")
        self.assertLess(time.monotonic() - typed, 1.0)
        self.assertEqual(diagnostic()[0], str(line))
        self.assertIn("unknown input 'Stop_HIGHX'", diagnostic()[1])
        self.screenshot("web-types.png")
        self.assertIsNone(self.js("return document.getElementById('types-dl-iod').getAttribute('href')"))
        # Mended, with a new transition: the diagram shows it within a second.
        mended = text.replace("state Full\n  entry Motor_OFF\n  Stop_HIGH -> Stopped\n  Stop_LOW & Barrier_LOW -> Running\n",
                              "state Full\n  entry Motor_OFF\n  Stop_HIGH -> Stopped\n  Stop_LOW & Barrier_LOW -> Running\n"
                              "  Timeout_OVER -> TimedOut\n")
        self.assertNotEqual(mended, text)
        typed = time.monotonic()
        self.js(edit, mended)
        drawn = lambda: self.js("return !!document.querySelector('#types-diagram g[id=\"tr_3_4_3\"]')")
        self.assertTrue(wait_for(drawn, 1.0, 0.01), "the new transition is not drawn within a second")
        self.assertLess(time.monotonic() - typed, 1.0)
        self.assertEqual(self.js("return document.querySelectorAll('#types-diagnostics li.error').length"), 0)
        self.assertTrue(self.js("return document.getElementById('types-dl-str').href").startswith("blob:"))
        self.assertEqual(self.js("return document.getElementById('types-dl-iod').download"), "Belt.iod")
        # Texts are shown as text, and the size of an edit is bounded.
        self.js(edit, mended.replace("type Belt", "type Belt\n# <img src=x onerror=alert(1)>"))
        wait_for(lambda: "<img" in self.browser.find_element(By.ID, "types-editor").get_attribute("value"), 1)
        self.assertEqual(self.js("return document.querySelectorAll('img').length"), 0)
        status = self.browser.execute_async_script("""const done = arguments[arguments.length - 1];
            fetch('/api/vfsm/check', {method: 'POST', credentials: 'same-origin',
              headers: {'Content-Type': 'application/json', 'X-Runnoch-Write': state.session.writeToken},
              body: JSON.stringify({text: '#'.repeat(50000)})}).then((r) => done(r.status));""")
        self.assertEqual(status, 413)
        self.js(edit, mended)
        wait_for(drawn, 1.0, 0.01)
        self.screenshot("web-types-mended.png")
        # Nothing was written on the plant's disk.
        self.assertFalse(any(name.endswith(".vfsm") for name in os.listdir(self.plant.dir)))
        with open(os.path.join(self.plant.dir, "Belt.str")) as f, \
                open(os.path.join(ARGS.source, "examples", "conveyor", "Belt.str")) as g:
            self.assertEqual(f.read(), g.read())

    def screenshot(self, name):
        directory = os.environ.get("RUNNOCH_WEB_SCREENSHOTS")
        if directory:
            time.sleep(0.3)
            self.browser.save_screenshot(os.path.join(directory, name))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--runnoch", "--web", "--cli", "--source"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    for name in ("runnoch", "web", "cli", "source"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
