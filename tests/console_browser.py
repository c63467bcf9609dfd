#!/usr/bin/python3
"""The console in a real browser: headless Chromium signs in, searches by plate, opens a visit,
downloads the CSV, and saves screenshots of 今日, 查询 and a visit page (desktop and phone sizes);
then 在场, 黑名单, 预约 and 统计.

usage: console_browser.py BUILD_DIR SCREENSHOT_DIR [STEP...]   (steps: main blocklist invitations stats)
"""
import csv
import datetime
import io
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

BUILD, SHOTS = sys.argv[1], sys.argv[2]
SERVER = os.path.join(BUILD, "server", "visit-server")
# The upload record's slots: (width in bytes) in order; a shorter value ends with NUL, then '0'.
WIDTHS = [24, 16, 8, 8, 16, 4, 32, 12, 20, 16, 32, 16, 32, 32, 64]


def gone(page):
    """True once the page's html element no longer belongs to the document. Chromium may answer for
    a page being torn down with a generic inspector error rather than a stale reference."""
    try:
        page.is_enabled()
        return False
    except StaleElementReferenceException:
        return True
    except WebDriverException as e:
        if "does not belong to the document" in str(e):
            return True
        raise


def follow(driver, element):
    """Clicks a link or a submit button and waits until the page it leads to has replaced this one:
    a click returns as soon as the browser has it, not when the next page is there."""
    page = driver.find_element(By.TAG_NAME, "html")
    element.click()
    WebDriverWait(driver, 20).until(lambda _: gone(page))


def record(values):
    out = b""
    for value, width in zip(values, WIDTHS):
        b = value.encode("gbk")
        out += b if len(b) == width else b + b"\0" + b"0" * (width - len(b) - 1)
    assert len(out) == 332
    return out


def upload(port, values):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(record(values))
        assert s.recv(16) == b"ok\0"


def fail(why):
    print("FAIL:", why)
    sys.exit(1)


def main():
    os.makedirs(SHOTS, exist_ok=True)
    work = tempfile.mkdtemp(prefix="gate-console-")
    store = ["--db", os.path.join(work, "visits.db")]
    subprocess.run([SERVER, *store, "--add-user", "officer", "--role", "officer"], input=b"pass-1234\n", check=True)
    server = subprocess.Popen([SERVER, "--port", "0", *store, "--http", "0", "--gate", "127.0.0.1=东门"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    driver = None
    try:
        ports = {}
        while len(ports) < 2:
            line = server.stdout.readline()
            if not line:
                fail("the server did not start")
            m = re.search(r"listening on [\d.]+:(\d+)", line) or re.search(r"console on http://[\d.]+:(\d+)/", line)
            if m:
                ports["console" if "console" in line else "records"] = int(m.group(1))
        today = datetime.date.today().isoformat()
        people = [("张伟", "男", "华北电力公司", "11010519491231002X", "京A·12345", "送货"),
                  ("李娜", "女", "市供水公司", "440524188001010014", "", "开会"),
                  ("王强", "男", "第一建筑公司", "110101199001011234", "粤B-D1234", "维修"),
                  ("<b>赵敏</b>", "女", "顺达物流", "320102198512120023", "", "参观")]
        for i in range(12):
            name, sex, unit, number, plate, why = people[i % len(people)]
            hour = 7 + i
            upload(ports["records"], [f"{today}-{hour:02d}-05-{i:02d}", today, f"{hour:02d}:05:{i:02d}", "未离开", name, sex, unit,
                                      "身份证", number, plate, "", "刘洋", "保卫处", why, "第一行\r\n第二行" if i == 0 else ""])

        downloads = os.path.join(work, "downloads")
        os.makedirs(downloads)
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     f"--user-data-dir={os.path.join(work, 'profile')}", "--window-size=1366,768", "--lang=zh-CN"]:
            options.add_argument(flag)
        options.add_experimental_option("prefs", {"download.default_directory": downloads, "download.prompt_for_download": False})
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        driver.set_page_load_timeout(30)
        driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
        base = f"http://127.0.0.1:{ports['console']}"

        driver.get(base + "/today")
        if "/login" not in driver.current_url:
            fail("an anonymous visitor was not sent to the log-in page")
        driver.save_screenshot(os.path.join(SHOTS, "console-login.png"))
        driver.find_element(By.NAME, "name").send_keys("officer")
        driver.find_element(By.NAME, "password").send_keys("pass-1234")
        follow(driver, driver.find_element(By.CSS_SELECTOR, "button[type=submit]"))
        if not driver.current_url.endswith("/today") or "今日共 12 人次来访" not in driver.find_element(By.TAG_NAME, "body").text:
            fail("signed in, 今日 should show 12 visits: " + driver.current_url)
        driver.save_screenshot(os.path.join(SHOTS, "console-today.png"))

        follow(driver, driver.find_element(By.LINK_TEXT, "查询"))
        plate = driver.find_element(By.NAME, "plate")
        plate.send_keys("京a12345")  # typed without the dot and in lower case
        follow(driver, driver.find_element(By.CSS_SELECTOR, "button.go"))
        rows = driver.find_elements(By.CSS_SELECTOR, "table.results tbody tr")
        if len(rows) != 3 or "共 3 条" not in driver.find_element(By.TAG_NAME, "body").text:
            fail(f"the plate search should find 3 visits, found {len(rows)}")
        driver.save_screenshot(os.path.join(SHOTS, "console-search.png"))

        follow(driver, rows[0].find_element(By.LINK_TEXT, "查看"))
        body = driver.find_element(By.TAG_NAME, "body").text
        if "京A·12345" not in body or "11010519491231002X" not in body or "东门" not in body:
            fail("the visit page lacks its plate, number or gate")
        driver.save_screenshot(os.path.join(SHOTS, "console-visit.png"))
        driver.back()

        driver.find_element(By.LINK_TEXT, "导出 CSV").click()
        deadline = time.time() + 20
        files = []
        while time.time() < deadline:
            files = [f for f in os.listdir(downloads) if f.endswith(".csv")]
            if files:
                break
            time.sleep(0.2)
        if not files:
            fail("no CSV was downloaded")
        data = open(os.path.join(downloads, files[0]), "rb").read()
        rows = list(csv.reader(io.StringIO(data.decode("utf-8-sig"), newline="")))
        if not data.startswith(b"\xef\xbb\xbf") or len(rows) != 4 or rows[1][9] != "京A·12345" or rows[3][14] != "第一行\r\n第二行":
            fail(f"the CSV should be UTF-8 with a byte-order mark, a header and 3 visits: {rows}")

        # The same pages at a phone's size.
        driver.set_window_size(390, 844)
        driver.get(base + "/search?name=%3Cb%3E%E8%B5%B5%E6%95%8F%3C%2Fb%3E")
        if "<b>赵敏</b>" not in driver.find_element(By.TAG_NAME, "body").text:
            fail("a name with markup should show as text")
        driver.save_screenshot(os.path.join(SHOTS, "console-search-phone.png"))
        driver.get(base + "/today")
        driver.save_screenshot(os.path.join(SHOTS, "console-today-phone.png"))
        onsite_page(driver, base, store[1], downloads)
        print("console in Chromium: signed in, searched by plate, opened a visit, downloaded the CSV; screenshots in", SHOTS)
    finally:
        if driver:
            driver.quit()
        server.terminate()
        server.wait(10)



def onsite_page(driver, base, db_path, downloads):
    """在场 in the browser: the gates' tables filled as the gate channel fills them, the list per gate
    with a silent and a never-heard-from gate marked, a visitor who leaves gone from the open page
    by its own refresh (no reload), the evacuation list at A4 as PDF, the CSV; screenshots."""
    import base64
    import json
    import sqlite3
    now = datetime.datetime.now()
    utc = datetime.datetime.now(datetime.timezone.utc)
    db = sqlite3.connect(db_path, timeout=30)

    def inside(gate, serial, name, number, plate, companions, person, department, ago):
        at = now - datetime.timedelta(minutes=ago)
        visit = {"serial": serial, "date": at.date().isoformat(), "name": name, "sex": "男", "organisation": "华北电力公司",
                 "docKind": "身份证", "docNumber": number, "plate": plate, "companions": companions, "visitedPerson": person,
                 "department": department, "reason": "开会", "remark": "", "arrival": at.strftime("%H:%M:%S"), "leaving": ""}
        db.execute("INSERT INTO gate_visits (Gate, Vdate, Vid, State, Seq, Arrival, Leaving, Body, Updated) VALUES (?, ?, ?, 'inside', 1, ?, '', ?, ?)",
                   (gate, visit["date"], serial, visit["arrival"], json.dumps(visit, ensure_ascii=False), utc.isoformat()))

    def stamp(seconds_ago):
        return (utc - datetime.timedelta(seconds=seconds_ago)).strftime("%Y-%m-%dT%H:%M:%S.000Z")

    for gate in ["东门", "北门", "西门"]:
        db.execute("INSERT INTO gate_accounts (Name, TokenHash, Created) VALUES (?, ?, ?)", (gate, "hash-" + gate, stamp(86400)))
    db.execute("INSERT INTO gate_contacts VALUES ('东门', ?, 10, 12)", (stamp(2),))
    db.execute("INSERT INTO gate_contacts VALUES ('北门', ?, 10, 7)", (stamp(260),))
    people = [("东门", "孙丽", "11010519491231002X", "京A·12345", "2", "刘洋", "保卫处", 5),
              ("东门", "周杰", "440524188001010014", "", "", "陈静", "财务部", 42),
              ("东门", "吴刚", "110101199001011234", "粤B-D1234", "1", "刘洋", "保卫处", 95),
              ("东门", "郑爽", "320102198512120023", "", "", "黄磊", "人事部", 180),
              ("东门", "<b>钱多</b>", "310101197001010011", "沪C·88888", "3", "黄磊", "人事部", 400),
              ("北门", "冯伟", "510104198807070037", "川A·55555", "", "陈静", "财务部", 30),
              ("北门", "何敏", "420106199509090026", "", "4", "赵刚", "仓库", 260)]
    for i, (gate, name, number, plate, companions, person, department, ago) in enumerate(people):
        inside(gate, f"{now.date().isoformat()}-{i:03d}", name, number, plate, companions, person, department, ago)
    for i, (outcome, by, site, reason) in enumerate([("stopped", "number", True, ""), ("warned", "plate", False, ""),
                                                     ("overridden", "name", True, "经主管核实，准予进入")]):
        event = {"id": f"bl-{i}", "seq": 20 + i, "kind": "blocklist", "at": (now - datetime.timedelta(minutes=10 - i)).strftime("%Y-%m-%dT%H:%M:%S"),
                 "guard": "王刚", "outcome": outcome, "by": by, "entryReason": ["多次闹事", "车辆未登记", "同名人员"][i], "site": site,
                 "visitor": {"name": ["李四", "张三", "王五"][i], "docNumber": "110105194912310021", "plate": "京B·66666"}, "reason": reason}
        db.execute("INSERT INTO gate_events (Gate, EventId, Seq, Kind, At, Received, Body) VALUES (?, ?, ?, 'blocklist', ?, ?, ?)",
                   (["东门", "北门", "东门"][i], event["id"], event["seq"], event["at"], stamp(600 - i * 60), json.dumps(event, ensure_ascii=False)))
    db.commit()

    driver.set_window_size(1366, 1000)
    driver.get(base + "/onsite")
    body = driver.find_element(By.TAG_NAME, "body").text
    for text in ["在场共 7 人", "孙丽", "<b>钱多</b>", "超过 4 分钟未联系，名单可能不全", "从未联系", "拦截", "提醒", "放行", "经主管核实，准予进入"]:
        if text not in body:
            fail(f"在场 lacks {text!r}")
    driver.save_screenshot(os.path.join(SHOTS, "console-onsite.png"))

    # The open page fetches itself again: a visitor who leaves goes, a new one comes, and the page
    # itself is never reloaded (its script runs under the console's policy).
    page = driver.find_element(By.TAG_NAME, "html")
    db.execute("UPDATE gate_visits SET State = 'gone', Seq = 2 WHERE Vid = ?", (f"{now.date().isoformat()}-000",))
    inside("西门", "west-1", "林涛", "110105200001010015", "", "", "刘洋", "保卫处", 0)
    db.commit()
    WebDriverWait(driver, 20).until(lambda d: "孙丽" not in d.find_element(By.ID, "live").text and "林涛" in d.find_element(By.ID, "live").text)
    if gone(page):
        fail("在场 was reloaded rather than refreshed in place")
    if "在场共 7 人" not in driver.find_element(By.ID, "live").text:
        fail("在场 should count 7 after one left and one came")

    # The evacuation list: on screen, then as the printer gets it (A4 landscape).
    follow(driver, driver.find_element(By.LINK_TEXT, "打印疏散名单"))
    if "名单时间" not in driver.find_element(By.TAG_NAME, "body").text:
        fail("the evacuation list lacks its time")
    driver.save_screenshot(os.path.join(SHOTS, "console-onsite-print.png"))
    pdf = base64.b64decode(driver.execute_cdp_cmd("Page.printToPDF", {"preferCSSPageSize": True, "printBackground": True})["data"])
    pdf_path = os.path.join(SHOTS, "console-onsite-print.pdf")
    with open(pdf_path, "wb") as f:
        f.write(pdf)
    info = subprocess.run(["pdfinfo", pdf_path], capture_output=True, text=True).stdout if os.path.exists("/usr/bin/pdfinfo") else ""
    if info and ("Pages:           1" not in info or "(A4)" not in info):
        fail("the evacuation list of 7 should fit one A4 page: " + info)
    if os.path.exists("/usr/bin/pdftoppm"):
        subprocess.run(["pdftoppm", "-png", "-r", "60", "-singlefile", pdf_path, os.path.join(SHOTS, "console-onsite-print-pdf")], check=False)

    # The CSV of who is inside.
    driver.get(base + "/onsite")
    before = set(os.listdir(downloads))
    driver.find_element(By.LINK_TEXT, "导出 CSV").click()
    deadline = time.time() + 20
    files = []
    while time.time() < deadline and not files:
        files = [f for f in set(os.listdir(downloads)) - before if f.startswith("onsite-") and f.endswith(".csv")]
        time.sleep(0.2)
    if not files:
        fail("no 在场 CSV was downloaded")
    data = open(os.path.join(downloads, files[0]), "rb").read()
    rows = list(csv.reader(io.StringIO(data.decode("utf-8-sig"), newline="")))
    if not data.startswith(b"\xef\xbb\xbf") or len(rows) != 8 or rows[0][0] != "门岗" or "林涛" not in rows[1]:
        fail(f"the 在场 CSV should hold a header and 7 visitors, newest first: {rows}")

    driver.set_window_size(390, 844)
    driver.get(base + "/onsite")
    driver.save_screenshot(os.path.join(SHOTS, "console-onsite-phone.png"))
    db.close()
    print("在场 in Chromium: listed per gate, stale gates marked, refreshed in place, printed to A4, CSV downloaded")


def blocklist_page():
    """黑名单 in Chromium: an officer adds an entry, imports a CSV (a bad file first, refused with its
    line), changes and removes entries; a viewer sees the list read-only with numbers masked.
    Screenshots of the officer's list, the refused import, an entry's page and the viewer's list."""
    work = tempfile.mkdtemp(prefix="gate-blocklist-")
    store = ["--db", os.path.join(work, "visits.db")]
    for name, password, role in [("officer", "pass-1234", "officer"), ("viewer", "view-1234", "viewer")]:
        subprocess.run([SERVER, *store, "--add-user", name, "--role", role], input=password.encode() + b"\n", check=True)
    server = subprocess.Popen([SERVER, "--port", "0", *store, "--http", "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    driver = None
    try:
        port = None
        while port is None:
            line = server.stdout.readline()
            if not line:
                fail("the server did not start")
            m = re.search(r"console on http://[\d.]+:(\d+)/", line)
            port = int(m.group(1)) if m else None
        base = f"http://127.0.0.1:{port}"
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", f"--user-data-dir={os.path.join(work, 'profile')}",
                     "--window-size=1366,900", "--lang=zh-CN"]:
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        driver.set_page_load_timeout(30)
        body = lambda: driver.find_element(By.TAG_NAME, "body").text

        def sign_in(name, password):
            driver.delete_all_cookies()
            driver.get(base + "/login")
            driver.find_element(By.NAME, "name").send_keys(name)
            driver.find_element(By.NAME, "password").send_keys(password)
            follow(driver, driver.find_element(By.CSS_SELECTOR, "button[type=submit]"))

        sign_in("officer", "pass-1234")
        follow(driver, driver.find_element(By.LINK_TEXT, "黑名单"))
        if not driver.current_url.endswith("/blocklist") or "名单中还没有条目" not in body():
            fail("the navigation should lead to an empty 黑名单: " + driver.current_url)
        add = driver.find_element(By.CSS_SELECTOR, "form.entry")
        for field, value in [("number", "11010519491231002x"), ("name", "张伟"), ("plate", "京a·12345"), ("reason", "多次强闯门岗")]:
            add.find_element(By.NAME, field).send_keys(value)
        follow(driver, add.find_element(By.CSS_SELECTOR, "button.go"))
        if "已添加黑名单#1" not in body() or "11010519491231002X" not in body() or "京A12345" not in body():
            fail("the added entry should be listed, normalised")

        upload = os.path.join(work, "list.csv")
        with open(upload, "wb") as f:
            f.write("姓名,证件号码,车牌号,原因,有效期至\r\n李娜,440524188001010014,,冒充员工,2099-12-31\r\n,,,无人,\r\n".encode("gbk"))
        driver.find_element(By.NAME, "file").send_keys(upload)
        follow(driver, driver.find_element(By.CSS_SELECTOR, "form.import button.go"))
        if "第3行：证件号码、姓名、车牌号至少填写一项" not in body() or "李娜" in body():
            fail("a file with a bad line should be refused whole, naming the line")
        driver.save_screenshot(os.path.join(SHOTS, "console-blocklist-refused.png"))
        with open(upload, "wb") as f:
            f.write("姓名,证件号码,车牌号,原因,有效期至\r\n李娜,440524188001010014,,冒充员工,2099-12-31\r\n"
                    "王强,,粤B-D1234,偷运物资,2020-1-1\r\n<b>赵敏</b>,,,言语威胁,\r\n".encode("gbk"))
        driver.find_element(By.NAME, "file").send_keys(upload)
        follow(driver, driver.find_element(By.CSS_SELECTOR, "form.import button.go"))
        if "已导入3条黑名单记录" not in body() or "共4条" not in body() or "<b>赵敏</b>" not in body():
            fail("the good file should import three entries")
        if "2020-01-01（已过期）" not in body():
            fail("an entry past its last day should say so")
        driver.save_screenshot(os.path.join(SHOTS, "console-blocklist.png"))

        follow(driver, driver.find_elements(By.LINK_TEXT, "修改")[1])
        reason = driver.find_element(By.NAME, "reason")
        reason.clear()
        reason.send_keys("冒充员工，多次")
        driver.save_screenshot(os.path.join(SHOTS, "console-blocklist-entry.png"))
        follow(driver, driver.find_element(By.CSS_SELECTOR, "form.entry button.go"))
        if "已修改黑名单#2" not in body() or "冒充员工，多次" not in body():
            fail("the change should be listed")
        follow(driver, driver.find_elements(By.LINK_TEXT, "修改")[0])
        follow(driver, driver.find_element(By.CSS_SELECTOR, "button.danger"))
        if "已删除黑名单#1" not in body() or "张伟" in body() or "共3条" not in body():
            fail("the removed entry should be gone from the list")

        sign_in("viewer", "view-1234")
        driver.get(base + "/blocklist")
        text = body()
        if "440524********0014" not in text or "440524188001010014" in text or driver.find_elements(By.CSS_SELECTOR, "form.entry, form.import"):
            fail("a viewer should see the list masked and without forms")
        driver.save_screenshot(os.path.join(SHOTS, "console-blocklist-viewer.png"))
        driver.set_window_size(390, 844)
        driver.get(base + "/blocklist")
        driver.save_screenshot(os.path.join(SHOTS, "console-blocklist-phone.png"))
        print("黑名单 in Chromium: added, refused a bad file, imported, changed, removed; viewer masked; screenshots in", SHOTS)
    finally:
        if driver:
            driver.quit()
        server.terminate()
        server.wait(10)


def invitations_page():
    """预约访客 in Chromium: a host invites a party of three and imports a CSV of two (a bad file
    first, refused with its line), opens the invitation and its printable page, whose PDF's QR code
    reads back as the invitation's code; two gates check the party in (the second is a conflict); an
    officer sees everyone's invitations, a viewer sees them masked and without forms. Screenshots of
    the list, one invitation and the printable page."""
    import base64
    import json
    import urllib.request
    work = tempfile.mkdtemp(prefix="gate-invitations-")
    store = ["--db", os.path.join(work, "visits.db")]
    for name, password, role in [("officer", "pass-1234", "officer"), ("viewer", "view-1234", "viewer"), ("wang", "host-1234", "host")]:
        subprocess.run([SERVER, *store, "--add-user", name, "--role", role], input=password.encode() + b"\n", check=True)
    tokens = {}
    for gate in ["东门", "西门"]:
        tokens[gate] = subprocess.run([SERVER, *store, "--add-gate", gate], capture_output=True, text=True, check=True).stdout.strip()
    server = subprocess.Popen([SERVER, "--port", "0", *store, "--http", "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    driver = None
    try:
        port = None
        while port is None:
            line = server.stdout.readline()
            if not line:
                fail("the server did not start")
            m = re.search(r"console on http://[\d.]+:(\d+)/", line)
            port = int(m.group(1)) if m else None
        base = f"http://127.0.0.1:{port}"
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", f"--user-data-dir={os.path.join(work, 'profile')}",
                     "--window-size=1366,900", "--lang=zh-CN"]:
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        driver.set_page_load_timeout(30)
        body = lambda: driver.find_element(By.TAG_NAME, "body").text
        today = datetime.date.today()

        def sign_in(name, password):
            driver.delete_all_cookies()
            driver.get(base + "/login")
            driver.find_element(By.NAME, "name").send_keys(name)
            driver.find_element(By.NAME, "password").send_keys(password)
            follow(driver, driver.find_element(By.CSS_SELECTOR, "button[type=submit]"))

        def invite(fields, last_day=None):
            form = driver.find_element(By.CSS_SELECTOR, "form.entry")
            for field, value in fields:
                box = form.find_element(By.NAME, field)
                box.clear()
                box.send_keys(value)
            if last_day:  # a date input's typing depends on the browser's locale: set its value
                driver.execute_script("arguments[0].value = arguments[1]", form.find_element(By.NAME, "to"), last_day.isoformat())
            follow(driver, form.find_element(By.CSS_SELECTOR, "button.go"))

        # An officer's own invitation, which the host must not see.
        sign_in("officer", "pass-1234")
        driver.get(base + "/invitations")
        if "还没有预约" not in body():
            fail("the invitations should start empty")
        invite([("name", "钱八"), ("unit", "市供水公司")])
        if not re.search(r"/invitations/\d+\?created=1$", driver.current_url):
            fail("inviting should lead to the new invitation: " + driver.current_url)

        sign_in("wang", "host-1234")
        driver.get(base + "/invitations")
        if "钱八" in body():
            fail("a host should see only the invitations they made")
        invite([("name", "张三"), ("docNumber", "110101199003071234"), ("unit", "华东物流"), ("plate", "沪a12345"), ("party", "3"),
                ("members", "李四、王二"), ("department", "采购部"), ("purpose", "送货"), ("gates", "东门，西门")], today + datetime.timedelta(days=1))
        text = body()
        if "已邀请" not in text or "3 人（随行：李四、王二）" not in text or "沪A12345" not in text or "东门、西门" not in text:
            fail("the new invitation should show its party, plate and gates: " + text[:400])
        if "wang（采购部）" not in text:
            fail("a host's invitation without a host named should be the host's own")
        invitation_url = driver.current_url.split("?")[0]
        code = driver.find_element(By.CSS_SELECTOR, "dd.code").text.replace(" ", "")
        if not re.fullmatch(r"[1-9]\d{15}", code):
            fail(f"the code should be 16 digits, not starting with 0: {code!r}")

        upload = os.path.join(work, "invitations.csv")
        with open(upload, "wb") as f:
            f.write(f"姓名,单位,人数,开始日期\r\n孙七,顺达物流,2,{today}\r\n周九,,0,{today}\r\n".encode("gbk"))
        driver.get(base + "/invitations")
        driver.find_element(By.NAME, "file").send_keys(upload)
        follow(driver, driver.find_element(By.CSS_SELECTOR, "form.import button.go"))
        if "第3行：人数“0”应为1到99的数字" not in body() or "孙七" in body():
            fail("a file with a bad line should be refused whole, naming the line")
        with open(upload, "wb") as f:
            f.write(f"\ufeff门岗,姓名,单位,随行人员,开始日期,结束日期\r\n东门,孙七,顺达物流,吴十,{today:%Y/%m/%d},\r\n,<b>郑六</b>,,,{today},{today}\r\n".encode())
        driver.find_element(By.NAME, "file").send_keys(upload)
        follow(driver, driver.find_element(By.CSS_SELECTOR, "form.import button.go"))
        text = body()
        if "已导入2条预约" not in text or "共3条" not in text or "<b>郑六</b>" not in text or "钱八" in text:
            fail("the good file should import two invitations beside the host's first: " + text[:600])

        # Two gates check the party in today: the first is its arrival, the second a conflict.
        def check_in(gate, seq, at):
            event = {"kind": "checkin", "id": f"ci-{gate}-{seq}", "seq": seq, "at": at, "guard": "王刚", "code": code,
                     "date": today.isoformat(), "party": 3, "serials": [at.replace("T", "-").replace(":", "-")]}
            request = urllib.request.Request(base + "/api/gate/events", data=json.dumps({"events": [event]}, ensure_ascii=False).encode(),
                                             headers={"Authorization": "Bearer " + tokens[gate], "Content-Type": "application/json"})
            with urllib.request.urlopen(request, timeout=10) as reply:
                if reply.status != 200:
                    fail(f"the gate's check-in was refused: {reply.status}")
        check_in("东门", 1, f"{today}T09:12:00")
        check_in("西门", 1, f"{today}T09:40:05")

        driver.get(base + "/invitations")
        row = driver.find_element(By.XPATH, "//tr[td[normalize-space()='张三']]")
        if "已到达 东门" not in row.text or "冲突" not in row.text:
            fail("the list should show the arrival at 东门 and the conflict: " + row.text)
        driver.set_window_size(1366, 1200)
        driver.save_screenshot(os.path.join(SHOTS, "console-invitations.png"))

        follow(driver, row.find_element(By.PARTIAL_LINK_TEXT, "查看"))
        text = body()
        if f"先在 东门 {today} 09:12 登记，又在 西门 {today} 09:40 登记" not in text:
            fail("the invitation should show the conflict with both gates and times: " + text[:800])
        driver.save_screenshot(os.path.join(SHOTS, "console-invitation.png"))
        driver.set_window_size(1366, 900)

        follow(driver, driver.find_element(By.LINK_TEXT, "打印邀请函"))
        text = body()
        if " ".join(code[i:i + 4] for i in range(0, 16, 4)) not in text or "请在门岗出示此码" not in text:
            fail("the printable invitation should carry the code in groups of four")
        driver.save_screenshot(os.path.join(SHOTS, "console-invitation-pass.png"))
        pdf = base64.b64decode(driver.execute_cdp_cmd("Page.printToPDF", {"preferCSSPageSize": True, "printBackground": True})["data"])
        pdf_path = os.path.join(SHOTS, "console-invitation-pass.pdf")
        with open(pdf_path, "wb") as f:
            f.write(pdf)
        info = subprocess.run(["pdfinfo", pdf_path], capture_output=True, text=True).stdout
        if "Pages:           1" not in info or "(A5)" not in info:
            fail("the invitation should print on one A5 page: " + info)
        # As a thermal or office printer's 203 dpi would put it on paper, then read as a scanner reads it.
        subprocess.run(["pdftoppm", "-png", "-r", "203", "-singlefile", pdf_path, os.path.join(work, "pass")], check=True)
        read = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", os.path.join(work, "pass.png")],
                              capture_output=True, text=True)
        if read.stdout.split() != [code]:
            fail(f"the printed QR code should read as {code}: {read.stdout!r} {read.stderr!r}")

        sign_in("officer", "pass-1234")
        driver.get(base + "/invitations")
        text = body()
        if "共4条" not in text or "钱八" not in text or "张三" not in text:
            fail("an officer should see everyone's invitations")

        sign_in("viewer", "view-1234")
        driver.get(base + "/invitations")
        text = body()
        masked = code[:2] + "** **** **** **" + code[-2:]
        if code in text.replace(" ", "") or masked not in text or driver.find_elements(By.CSS_SELECTOR, "form.entry, form.import"):
            fail("a viewer should see the codes masked and no forms")
        driver.get(invitation_url)
        text = body()
        if "110101********1234" not in text or "110101199003071234" in text or driver.find_elements(By.LINK_TEXT, "打印邀请函"):
            fail("a viewer should see the invitation masked and nothing to print")
        driver.get(invitation_url + "/pass")
        if "<svg" in driver.page_source or code in driver.page_source:
            fail("a viewer should get no printable code")
        driver.set_window_size(390, 844)
        driver.get(base + "/invitations")
        driver.save_screenshot(os.path.join(SHOTS, "console-invitations-phone.png"))
        print("预约访客 in Chromium: invited, refused a bad file, imported, checked in twice, printed and read the QR code; "
              "officer sees all, viewer masked; screenshots in", SHOTS)
    finally:
        if driver:
            driver.quit()
        server.terminate()
        server.wait(10)


def stats_page():
    """统计 in Chromium: a year of visits at three gates; the page of the last 30 days (the default),
    of the whole year and of one gate at desktop and phone widths, nothing wider than the window, no
    policy violations, a department named with markup shown as text; each printed to PDF on exactly
    one A4 page. Screenshots of the pages and of the printed sheets."""
    import base64
    import random
    import sqlite3
    work = tempfile.mkdtemp(prefix="gate-stats-")
    db_path = os.path.join(work, "visits.db")
    store = ["--db", db_path]
    subprocess.run([SERVER, *store, "--add-user", "officer", "--role", "officer"], input=b"pass-1234\n", check=True)
    server = subprocess.Popen([SERVER, "--port", "0", *store, "--http", "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    driver = None
    try:
        port = None
        while port is None:
            line = server.stdout.readline()
            if not line:
                fail("the server did not start")
            m = re.search(r"console on http://[\d.]+:(\d+)/", line)
            port = int(m.group(1)) if m else None
        base = f"http://127.0.0.1:{port}"

        # A year of visits written straight into the store: the columns after id are the slots in order.
        db = sqlite3.connect(db_path, timeout=30)
        columns = [r[1] for r in db.execute("PRAGMA table_info(visits)")]
        slots = columns[1:16]
        marks = ",".join("?" * (len(slots) + 6))
        insert = f"INSERT INTO visits ({','.join(slots)}, Received, Sender, RecordHash, Gate, CertKey, PlateKey) VALUES ({marks})"
        departments = ["保卫处", "办公室", "财务部", "人事部", "采购部", "研发中心", "仓库", "后勤处", "销售部", "技术部", "质检科", '<b>研发&部"\'</b>']
        units = ["顺达物流", "华北电力公司", "市供水公司", "第一建筑公司", "个人", "中国移动", "顺丰速运", "市燃气公司", "安保服务公司",
                 "长城宽带", "京东物流", "国家电网", "某某科技发展股份有限公司华北区域分公司"]
        rng = random.Random(20261213)
        today = datetime.date.today()
        last30 = 0
        serial = 0
        rows = []
        for back in range(364, -1, -1):
            day = today - datetime.timedelta(days=back)
            for _ in range(rng.randint(1, 4) if day.weekday() >= 5 else rng.randint(4, 14)):
                serial += 1
                hour = min(20, max(6, int(rng.gauss(11, 3))))
                stay = rng.randint(5, 240)
                leaving = "未离开" if back < 2 and rng.random() < 0.5 else f"{min(23, hour + (30 + stay) // 60):02d}:{(30 + stay) % 60:02d}:00"
                arrival = f"{hour:02d}:30:{rng.randint(0, 59):02d}"
                number = f"1101011990{serial % 400:04d}123{serial % 10}"
                values = [f"{day}-{arrival.replace(':', '-')}-{serial}", day.isoformat(), arrival, leaving, f"访客{serial % 400}", "男",
                          rng.choice(units), "身份证", number, "", "", "刘洋", rng.choice(departments), "送货", ""]
                gate = rng.choice(["东门", "东门", "西门", "北门"])
                rows.append(values + [f"{day}T01:00:00.000Z", gate, os.urandom(32), gate, number, ""])
                last30 += back < 30
        db.executemany(insert, rows)
        db.commit()
        db.close()

        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", f"--user-data-dir={os.path.join(work, 'profile')}",
                     "--window-size=1366,900", "--lang=zh-CN"]:
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        driver.set_page_load_timeout(30)
        body = lambda: driver.find_element(By.TAG_NAME, "body").text
        driver.get(base + "/login")
        driver.find_element(By.NAME, "name").send_keys("officer")
        driver.find_element(By.NAME, "password").send_keys("pass-1234")
        follow(driver, driver.find_element(By.CSS_SELECTOR, "button[type=submit]"))
        follow(driver, driver.find_element(By.LINK_TEXT, "统计"))
        if not driver.current_url.endswith("/stats"):
            fail("the navigation should lead to 统计: " + driver.current_url)
        text = body()
        tile = driver.find_element(By.CSS_SELECTOR, ".tile .v").text
        if tile != str(last30) or f"{today - datetime.timedelta(days=29)} 至 {today}" not in text:
            fail(f"统计 should count the last 30 days' {last30} visits by default, shows {tile}")
        if '<b>研发&部"\'</b>' not in text:
            fail("a department named with markup should show as text")

        def check(name, width, height):
            driver.set_window_size(width, height)
            charts = driver.find_elements(By.CSS_SELECTOR, "svg.chart[role=img]")
            if len(charts) != 6 or any(c.size["width"] < 50 or c.size["height"] < 20 for c in charts):
                fail(f"{name}: six charts should be drawn, found {[c.size for c in charts]}")
            wide = driver.execute_script("return document.documentElement.scrollWidth - document.documentElement.clientWidth")
            if wide > 0:
                fail(f"{name} at {width} pixels is {wide} pixels wider than the window")
            # The whole page in one picture: the window as tall as the page.
            full = driver.execute_script("return document.documentElement.scrollHeight")
            driver.set_window_size(width, max(height, min(full + 140, 6000)))
            driver.save_screenshot(os.path.join(SHOTS, f"console-{name}.png"))

        def printed(name):
            pdf = base64.b64decode(driver.execute_cdp_cmd("Page.printToPDF", {"preferCSSPageSize": True, "printBackground": True})["data"])
            path = os.path.join(SHOTS, f"console-{name}.pdf")
            with open(path, "wb") as f:
                f.write(pdf)
            info = subprocess.run(["pdfinfo", path], capture_output=True, text=True).stdout
            if "Pages:           1\n" not in info or "(A4)" not in info:
                fail(f"{name} should print on exactly one A4 page: {info}")
            subprocess.run(["pdftoppm", "-png", "-r", "80", "-singlefile", path, os.path.join(SHOTS, f"console-{name}-pdf")], check=False)

        pages = [("stats", "/stats"), ("stats-year", f"/stats?from={today - datetime.timedelta(days=364)}&to={today}"),
                 ("stats-gate", "/stats?gate=%E8%A5%BF%E9%97%A8")]
        for name, path in pages:
            driver.set_window_size(1366, 900)
            driver.get(base + path)
            check(name, 1366, 900)
            printed(name)
            driver.get(base + path)
            check(name + "-phone", 390, 844)
        problems = [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE" and "favicon.ico" not in e["message"]]
        if problems:
            fail("统计 broke the console's policy or failed to load something: " + "; ".join(problems))
        print("统计 in Chromium: 30 days, a year and one gate at desktop and phone widths, each printed on one A4 page; screenshots in", SHOTS)
    finally:
        if driver:
            driver.quit()
        server.terminate()
        server.wait(10)


# Steps named on the command line run alone (while working on one); otherwise all of them.
STEPS = {"main": main, "blocklist": blocklist_page, "invitations": invitations_page, "stats": stats_page}
for step in sys.argv[3:] or STEPS:
    STEPS[step]()
