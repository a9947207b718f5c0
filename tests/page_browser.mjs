// Opens web pages written by tessvane-expand in headless Chromium (Debian's,
// driven by puppeteer-core), one browser for all of them, and reports as
// JSON what each did: console errors, requests other than the page's own
// file, when its first frame was drawn, its title, and screenshots of the
// canvas alone (the caption hidden, unless "caption" is asked for) taken as
// a user would see it:
//   start     the start view
//   dragged   after a drag across the canvas         (with "orbit")
//   reset     after the R key                         (with "orbit")
//   turned    a moment after the start, untouched    (with "turntable")
//   stopped1, stopped2  after a key, half a second apart (with "turntable")
//
// Usage: node page_browser.mjs NODE_MODULES CASES.json
//   CASES.json: [{"page": FILE, "pictures": PREFIX, "width": W, "height": H,
//                 "orbit": BOOL, "turntable": BOOL, "caption": BOOL}, ...]
// Prints [{"errors": [...], "requests": [...], "firstFrame": MS, "error": TEXT,
//          "title": TEXT, "pictures": {NAME: FILE}}, ...]
import fs from "fs";
import os from "os";
import path from "path";
import { createRequire } from "module";

const [modules, casesFile] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(modules), "page_browser.cjs"));
const puppeteer = require("puppeteer-core");
const cases = JSON.parse(fs.readFileSync(casesFile, "utf8"));

// As root, without a GPU, without the network: Chromium draws WebGL on the
// processor (SwiftShader) and calls no service of its own
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tessvane-chromium-"));
const browser = await puppeteer.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  userDataDir: profile,
  args: ["--no-sandbox", "--disable-gpu", "--enable-unsafe-swiftshader", "--disable-quic",
         "--no-first-run", "--disable-background-networking", "--disable-component-update",
         "--disable-sync"],
});
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function open(c) {
  const page = await browser.newPage();
  await page.setViewport({ width: c.width, height: c.height });
  const url = "file://" + path.resolve(c.page);
  const result = { errors: [], requests: [], pictures: {} };
  page.on("console", (m) => { if (m.type() === "error") result.errors.push(m.text()); });
  page.on("pageerror", (e) => result.errors.push(String(e.message || e)));
  page.on("request", (r) => { if (r.url() !== url) result.requests.push(r.url()); });
  await page.goto(url, { waitUntil: "load", timeout: 120000 });
  await page.waitForFunction(() => window.tessvane &&
    (window.tessvane.firstFrame > 0 || window.tessvane.error), { timeout: 120000 });
  Object.assign(result, await page.evaluate(() => ({
    firstFrame: window.tessvane.firstFrame, error: window.tessvane.error, title: document.title,
  })));
  if (!c.caption)
    await page.evaluate(() => { document.getElementById("caption").style.display = "none"; });
  const shot = async (name) => {
    const file = c.pictures + "-" + name + ".png";
    await page.screenshot({ path: file });
    result.pictures[name] = file;
  };
  await shot("start");
  if (c.orbit) {
    const x = c.width / 2, y = c.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + c.width / 6, y + c.height / 10, { steps: 8 });
    await page.mouse.up();
    await shot("dragged");
    await page.keyboard.press("r");
    await shot("reset");
  }
  if (c.turntable) {
    await sleep(600);
    await shot("turned");
    await page.keyboard.press("Shift");
    await shot("stopped1");
    await sleep(500);
    await shot("stopped2");
  }
  await page.close();
  return result;
}

const results = [];
try {
  for (const c of cases) results.push(await open(c));
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
console.log(JSON.stringify(results));
