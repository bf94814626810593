#!/usr/bin/env python3
"""web_job_page.py URL SCREENSHOT: in headless Chromium, from the printer's
page to its head jobs and on to the newest finished job's page; its preview
and its passes picture must have loaded and decoded. The job page's
screenshot is kept as SCREENSHOT. Then the printer's Print Test Page button.

Each step waits for the page it leads to (the page it leaves has gone) and
for the browser's own events (an image's decode), never for a time."""
import os
import sys
import tempfile
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as ready
from selenium.webdriver.support.ui import WebDriverWait

# The head jobs page's rows of completed jobs (the printer's own page has a
# job table too, without these cells).
COMPLETED_JOB_LINK = "//tr[td[@class='job-state'][normalize-space()='completed']]//a"

# Resolves once the picture has loaded and decoded; a picture that failed
# to load or is no picture rejects. Chromium says why in its console log.
DECODED = """
const [picture, done] = arguments;
picture.decode().then(() => done({ok: true, width: picture.naturalWidth}),
                      (e) => done({ok: false, width: picture.naturalWidth, why: String(e)}));
"""


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--window-size=1280,2000"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def follow(wait, element):
    """Clicks a link or button and waits until its page has gone."""
    element.click()
    wait.until(ready.staleness_of(element))


def why_not_loaded(driver, picture):
    """What the browser and the server say of a picture that did not load."""
    url = picture.get_attribute("src")
    lines = [f"  browser: {e['level']} {e['message']}" for e in driver.get_log("browser") if url in e["message"]]
    try:
        with urllib.request.urlopen(url, timeout=30) as answer:
            body = answer.read()
            lines.append(f"  fetched again: {answer.status}, {len(body)} bytes of "
                         f"{answer.headers.get('Content-Length')} announced, {answer.headers.get('Content-Type')}")
    except Exception as e:  # the fetch is only for the report
        lines.append(f"  fetched again: {e}")
    return "\n".join(lines)


def main(url, screenshot):
    with tempfile.TemporaryDirectory() as profile:
        driver = browser(profile)
        try:
            wait = WebDriverWait(driver, 30)
            driver.set_script_timeout(30)
            driver.get(url)
            follow(wait, wait.until(ready.element_to_be_clickable((By.LINK_TEXT, "Head jobs"))))
            follow(wait, wait.until(ready.element_to_be_clickable((By.XPATH, COMPLETED_JOB_LINK))))
            pictures = {name: wait.until(ready.presence_of_element_located((By.ID, name)))
                        for name in ("preview", "passes")}
            for name, picture in pictures.items():
                outcome = driver.execute_async_script(DECODED, picture)
                if not outcome["ok"] or not outcome["width"]:
                    driver.save_screenshot(screenshot)
                    sys.exit(f"the job's {name} picture did not load ({outcome.get('why')}):\n"
                             + why_not_loaded(driver, picture))
            width = driver.execute_script("return arguments[0].naturalWidth", pictures["preview"])
            coverage = driver.find_elements(By.CSS_SELECTOR, "#coverage tbody tr")
            driver.save_screenshot(screenshot)
            print(f"job page: preview {width} px wide, {len(coverage)} plates of coverage, "
                  f"screenshot {screenshot}")
            # The printer's test page, from its page's button.
            driver.get(url)
            follow(wait, wait.until(ready.element_to_be_clickable(
                (By.CSS_SELECTOR, "input[type=submit][value='Print Test Page']"))))
            wait.until(ready.presence_of_element_located((By.CLASS_NAME, "title")))
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
