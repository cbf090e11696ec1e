#!/usr/bin/python3
"""Load time of runnoch-web's page in headless chromium: from the start of
the navigation until the object list is in the page and its event stream is
open, five loads after one warm-up; prints each and the median.

    /usr/bin/python3 bench/web_page_load.py http://127.0.0.1:8080/
"""
import shutil
import statistics
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def main():
    url = sys.argv[1]
    profile = tempfile.mkdtemp(prefix="runnoch-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--user-data-dir=" + profile):
        options.add_argument(flag)
    browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        times = []
        for attempt in range(6):
            browser.get(url + "?load=%d" % attempt)
            deadline = time.monotonic() + 30
            loaded = None
            while time.monotonic() < deadline and loaded is None:
                loaded = browser.execute_script("return window.runnochLoadedAt || null")
                time.sleep(0.01)
            objects = browser.execute_script("return state.objects.size")
            if attempt:
                times.append(loaded)
                parts = browser.execute_script(
                    "return performance.getEntriesByType('resource').map((e) => "
                    "[e.name.replace(location.origin, ''), Math.round(e.startTime), Math.round(e.responseEnd)])")
                print("load %d: %.0f ms, %d objects; requests (start, end ms): %s"
                      % (attempt, loaded, objects, parts))
        print("page load with %d objects: median %.0f ms" % (objects, statistics.median(times)))
    finally:
        browser.quit()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
