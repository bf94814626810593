#!/usr/bin/env python3
"""web_job_page.py URL SCREENSHOT: in headless Chromium, from the printer's
page to its head jobs and on to the newest finished job's page; its preview
must have loaded (natural size not zero), as must the passes picture. The job
page's screenshot is kept as SCREENSHOT."""
import os
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as ready
from selenium.webdriver.support.ui import WebDriverWait


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--window-size=1280,2000"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def loaded(driver, element):
    return driver.execute_script("return arguments[0].complete && arguments[0].naturalWidth", element)


def main(url, screenshot):
    with tempfile.TemporaryDirectory() as profile:
        driver = browser(profile)
        try:
            wait = WebDriverWait(driver, 30)
            driver.get(url)
            wait.until(ready.element_to_be_clickable((By.LINK_TEXT, "Head jobs"))).click()
            rows = wait.until(ready.presence_of_all_elements_located((By.CSS_SELECTOR, "table.list tbody tr")))
            finished = [r for r in rows if r.find_element(By.CLASS_NAME, "job-state").text == "completed"]
            if not finished:
                sys.exit("no completed job on the head jobs page")
            finished[0].find_element(By.TAG_NAME, "a").click()
            preview = wait.until(ready.presence_of_element_located((By.ID, "preview")))
            passes = driver.find_element(By.ID, "passes")
            wait.until(lambda d: loaded(d, preview) is not None and d.execute_script(
                "return arguments[0].complete && arguments[1].complete", preview, passes))
            width = loaded(driver, preview)
            if not width:
                sys.exit("the job's preview did not load")
            if not loaded(driver, passes):
                sys.exit("the job's passes picture did not load")
            coverage = driver.find_elements(By.CSS_SELECTOR, "#coverage tbody tr")
            driver.save_screenshot(screenshot)
            print(f"job page: preview {width} px wide, {len(coverage)} plates of coverage, "
                  f"screenshot {screenshot}")
            # The printer's test page, from its page's button.
            driver.get(url)
            wait.until(ready.element_to_be_clickable(
                (By.CSS_SELECTOR, "input[type=submit][value='Print Test Page']"))).click()
            wait.until(ready.presence_of_element_located((By.CLASS_NAME, "title")))
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
