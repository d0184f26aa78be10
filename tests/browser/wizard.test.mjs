import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { parse } from "parse5";
import { chromium } from "playwright-core";
import { packagedAssets, serve } from "./server.mjs";

const ASSETS = fileURLToPath(new URL("../../assets/", import.meta.url));
const ADDRESSES = fileURLToPath(new URL("../data/server_addresses.json", import.meta.url));
const SHOTS = fileURLToPath(new URL("./screenshots/", import.meta.url));
const WIDE = { width: 1100, height: 780 };
const NARROW = { width: 700, height: 900 };

const EXAMPLE = "https://vault.example.com";
const ENTER_FULL = "Enter a full address, like " + EXAMPLE;
const NEEDS_HTTPS = "The address must start with https://";

// Markup in every text slot: all of it must reach the page as literal text.
const longText = (n) => Array.from({ length: n }, (_, i) => `Sentence ${i + 1} of a long paragraph.`).join(" ");
const LEGAL = {
  version: "test-2031-01-01",
  notice: "Draft <i>only</i>: [placeholders] stay.",
  terms: {
    title: "TERMS TITLE NOT SHOWN",
    intro: "Terms intro <img src=x>",
    sections: [
      { h: "1. First <em>heading</em>", p: "Keep this <b>bold</b> literal. " + longText(30) },
      { h: "2. Second", p: longText(40) },
      { h: "3. Third", p: longText(40) },
    ],
  },
  privacy: {
    title: "PRIVACY TITLE NOT SHOWN",
    intro: "Privacy intro",
    sections: [
      { h: "What we can't see", p: "Nothing <script>window.__ran = 1</script> here." },
      { h: "What we store", p: longText(60) },
    ],
  },
};
const LEGAL_JSON = { "/legal.json": { body: JSON.stringify(LEGAL) } };

let browser;
let server;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  // Playwright gives each launch a fresh temporary user-data dir.
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  server = await serve({ overrides: LEGAL_JSON });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// Runs in the page before its own scripts: records policy violations.
function recordViolations() {
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (event) => {
    window.__violations.push(event.effectiveDirective);
  });
}

// A scripted stand-in for the shell's bridge. get_setup answers at once unless
// held; every other call waits until the test settles it.
function installBridge({ setup, setupError, holdSetup }) {
  const calls = [];
  const pending = {};
  window.__bridge = { calls, pending };
  window.kelvo = {
    invoke(command, args) {
      calls.push({ command, args });
      return new Promise((resolve, reject) => {
        if (command === "get_setup" && !holdSetup) {
          if (setupError !== undefined) reject(setupError);
          else resolve(setup);
          return;
        }
        pending[command] = { resolve, reject };
      });
    },
    listen() {
      return Promise.resolve(() => {});
    },
  };
}

async function open({ bridge = null, viewport = WIDE, on = server, ready = true } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const dialogs = [];
  const errors = [];
  page.on("dialog", (dialog) => {
    dialogs.push(dialog.message());
    dialog.accept();
  });
  page.on("pageerror", (error) => errors.push(error));
  await page.addInitScript(recordViolations);
  if (bridge) await page.addInitScript(installBridge, bridge);
  await page.goto(on.origin + "/index.html");
  if (ready) await page.waitForSelector('#steps li[data-step="0"].on', { state: "attached" });
  return { page, dialogs, errors, close: () => context.close() };
}

async function state(page) {
  return page.evaluate(() => {
    const steps = (selector) => [...document.querySelectorAll(selector)].map((el) => Number(el.dataset.step));
    const active = document.activeElement;
    return {
      visible: steps(".step:not([hidden])"),
      on: steps("#steps li.on"),
      done: steps("#steps li.done"),
      current: steps('#steps li[aria-current="step"]'),
      focus: active.id || active.textContent.trim(),
      // What the focused element is described by, as texts.
      described: (active.getAttribute("aria-describedby") ?? "")
        .split(" ")
        .filter(Boolean)
        .map((id) => document.getElementById(id).textContent),
    };
  });
}

const primary = (page) => page.locator(".step:not([hidden]) .primary");
const back = (page) => page.locator(".step:not([hidden]) [data-back]");

async function settle(page, command, how, value) {
  await page.evaluate(([c, h, v]) => window.__bridge.pending[c][h](v), [command, how, value]);
}

async function calls(page, command) {
  return page.evaluate((c) => window.__bridge.calls.filter((call) => call.command === c), command);
}

async function shot(page, name) {
  // Rest the pointer off the page so buttons show their normal state.
  await page.mouse.move(0, 0);
  await page.screenshot({ path: join(SHOTS, name + ".png"), animations: "disabled" });
}

describe("page source", () => {
  test("the packaged index.html has no inline script, style or event handler", () => {
    const html = packagedAssets().get("/index.html").body.toString("utf8");
    const offenders = [];
    const visit = (node) => {
      for (const child of node.childNodes ?? []) {
        if (child.tagName === "style") offenders.push("<style>");
        if (child.tagName === "script" && !child.attrs.some((attr) => attr.name === "src")) offenders.push("<script>");
        for (const attr of child.attrs ?? []) {
          if (attr.name === "style" || attr.name.startsWith("on")) offenders.push(`${child.tagName} ${attr.name}`);
        }
        visit(child.content ?? child);
      }
    };
    visit(parse(html));
    assert.deepEqual(offenders, []);
  });
});

describe("preview mode", () => {
  test("walks all five steps with the real documents; finishing alerts and stays disabled", async () => {
    const real = await serve();
    const { page, dialogs, errors, close } = await open({ on: real });
    try {
      assert.equal(await page.inputValue("#server"), EXAMPLE);
      assert.equal(await page.isChecked("#autostart"), true);
      const notice = JSON.parse(readFileSync(join(ASSETS, "legal.json"), "utf8")).notice;
      assert.equal(await page.textContent("#legal-notice"), notice);

      await shot(page, "step-0");
      await primary(page).click();
      await shot(page, "step-1");
      await page.check("#accept");
      await primary(page).click();
      await shot(page, "step-2");
      await primary(page).click();
      await shot(page, "step-3");
      await primary(page).click();
      await shot(page, "step-4");
      assert.deepEqual((await state(page)).visible, [4]);

      await page.click("#finish");
      assert.deepEqual(dialogs, ["Preview only: in the app, this opens Kelvo."]);
      await page.waitForFunction(() => document.getElementById("finish").textContent === "Opening…");
      assert.equal(await page.isDisabled("#finish"), true);
      assert.equal(await page.isHidden("#finish-error"), true);

      assert.deepEqual(await page.evaluate(() => window.__violations), []);
      assert.deepEqual(errors, []);
    } finally {
      await close();
      await real.close();
    }
  });
});

describe("with the bridge", () => {
  const SETUP = { setup: { serverUrl: "https://kelvo.example.org", openAtLogin: true } };

  test("step flow marks the rail as current and focuses each step's first input or primary button", async () => {
    const { page, errors, close } = await open({ bridge: SETUP });
    try {
      // The focused control is described by its step's heading, then its eyebrow.
      const welcome = { visible: [0], on: [0], done: [], current: [0], focus: "Get started",
                        described: ["Your passwords,only yours.", "Welcome"] };
      assert.deepEqual(await state(page), welcome);
      const forward = [
        { visible: [1], on: [1], done: [0], current: [1], focus: "accept", described: ["User agreement", "Step 1 of 3"] },
        { visible: [2], on: [2], done: [0, 1], current: [2], focus: "server",
          described: ["Where's your Kelvo?", "Step 2 of 3"] },
        { visible: [3], on: [3], done: [0, 1, 2], current: [3], focus: "autostart",
          described: ["A few preferences", "Step 3 of 3"] },
        { visible: [4], on: [4], done: [0, 1, 2, 3], current: [4], focus: "finish", described: ["You're ready.", "All set"] },
      ];
      await primary(page).click();
      assert.deepEqual(await state(page), forward[0]);
      // Keys act on the focused control at once: Space ticks the box.
      await page.keyboard.press("Space");
      assert.equal(await page.isChecked("#accept"), true);
      for (const expected of forward.slice(1)) {
        await primary(page).click();
        assert.deepEqual(await state(page), expected);
      }
      for (const expected of forward.slice(0, 3).reverse()) {
        await back(page).click();
        assert.deepEqual(await state(page), expected);
      }
      await back(page).click();
      assert.deepEqual(await state(page), welcome);
      // Steps are no longer focus targets or landmarks of their own.
      assert.deepEqual(await page.evaluate(() =>
        [...document.querySelectorAll(".step")].filter((step) => step.hasAttribute("role") || step.hasAttribute("tabindex"))
          .length), 0);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  test("get_setup fills the address and the open-at-login box", async () => {
    const { page, close } = await open({ bridge: { setup: { serverUrl: "http://localhost:3000", openAtLogin: false } } });
    try {
      assert.equal(await page.inputValue("#server"), "http://localhost:3000");
      assert.equal(await page.isChecked("#autostart"), false);
      assert.deepEqual(await calls(page, "get_setup"), [{ command: "get_setup", args: {} }]);
    } finally {
      await close();
    }
  });

  test("before the start sequence ends step 0 shows with no rail mark", async () => {
    const { page, close } = await open({ bridge: { ...SETUP, holdSetup: true }, ready: false });
    try {
      await page.waitForFunction(() => window.__bridge.pending.get_setup);
      assert.deepEqual((await state(page)).visible, [0]);
      assert.deepEqual((await state(page)).on, []);
      await settle(page, "get_setup", "resolve", SETUP.setup);
      await page.waitForSelector('#steps li[data-step="0"].on', { state: "attached" });
      assert.equal(await page.inputValue("#server"), SETUP.setup.serverUrl);
    } finally {
      await close();
    }
  });

  test("the acceptance box drives its button and survives going back and forth", async () => {
    const { page, close } = await open({ bridge: SETUP });
    try {
      await primary(page).click();
      assert.equal(await page.isDisabled("#accept-next"), true);
      await page.check("#accept");
      assert.equal(await page.isEnabled("#accept-next"), true);
      await page.uncheck("#accept");
      assert.equal(await page.isDisabled("#accept-next"), true);
      // The label's text toggles the box too.
      await page.click("label.check");
      assert.equal(await page.isChecked("#accept"), true);
      await back(page).click();
      await primary(page).click();
      assert.equal(await page.isChecked("#accept"), true);
      assert.equal(await page.isEnabled("#accept-next"), true);
      await primary(page).click();
      await back(page).click();
      assert.equal(await page.isChecked("#accept"), true);
      assert.equal(await page.isEnabled("#accept-next"), true);
    } finally {
      await close();
    }
  });

  test("the agreement is shown as plain text, one document at a time, from its top", async () => {
    const { page, close } = await open({ bridge: SETUP });
    try {
      await primary(page).click();
      assert.equal(await page.textContent("#legal-notice"), LEGAL.notice);
      const shown = () =>
        page.evaluate(() => ({
          elements: [...document.querySelectorAll("#doc *")].map((el) => el.tagName + (el.className ? "." + el.className : "")),
          texts: [...document.getElementById("doc").children].map((el) => el.textContent),
          tabs: [...document.querySelectorAll(".tab")].map((tab) => [tab.dataset.doc, tab.className, tab.getAttribute("aria-selected")]),
          scrollTop: document.getElementById("doc").scrollTop,
          noticeChildren: document.getElementById("legal-notice").children.length,
        }));
      const expected = (d) => [d.intro, ...d.sections.flatMap((s) => [s.h, s.p])];
      const layout = (d) => ["P.intro", ...d.sections.flatMap(() => ["H3", "P"])];

      let view = await shown();
      assert.deepEqual(view.elements, layout(LEGAL.terms));
      assert.deepEqual(view.texts, expected(LEGAL.terms));
      assert.deepEqual(view.tabs, [["terms", "tab on", "true"], ["privacy", "tab", "false"]]);
      assert.equal(view.noticeChildren, 0);
      assert.equal(await page.evaluate(() => window.__ran), undefined);

      await page.evaluate(() => (document.getElementById("doc").scrollTop = 400));
      assert.ok((await shown()).scrollTop > 0, "the fixture must be long enough to scroll");
      await page.click('.tab[data-doc="privacy"]');
      view = await shown();
      assert.deepEqual(view.elements, layout(LEGAL.privacy));
      assert.deepEqual(view.texts, expected(LEGAL.privacy));
      assert.deepEqual(view.tabs, [["terms", "tab", "false"], ["privacy", "tab on", "true"]]);
      assert.equal(view.scrollTop, 0);

      await page.evaluate(() => (document.getElementById("doc").scrollTop = 400));
      await page.click('.tab[data-doc="terms"]');
      view = await shown();
      assert.deepEqual(view.texts, expected(LEGAL.terms));
      assert.equal(view.scrollTop, 0);
      assert.equal((await page.textContent("body")).includes("TITLE NOT SHOWN"), false);
    } finally {
      await close();
    }
  });

  test("the document tabs follow the tabs pattern: arrows, Home and End move and select", async () => {
    const { page, close } = await open({ bridge: SETUP });
    try {
      await primary(page).click();
      const view = () =>
        page.evaluate(() => ({
          focus: document.activeElement.id,
          selected: [...document.querySelectorAll('[role="tab"]')].filter((t) => t.getAttribute("aria-selected") === "true").map((t) => t.id),
          tabStops: [...document.querySelectorAll('[role="tab"]')].filter((t) => t.tabIndex === 0).map((t) => t.id),
          panelLabel: document.getElementById("doc").getAttribute("aria-labelledby"),
          intro: document.querySelector("#doc .intro").textContent,
        }));
      assert.equal(await page.getByRole("tablist", { name: "Legal documents" }).count(), 1);
      await page.focus("#tab-terms");
      const steps = [
        ["ArrowRight", "tab-privacy", LEGAL.privacy.intro],
        ["ArrowRight", "tab-terms", LEGAL.terms.intro],
        ["ArrowLeft", "tab-privacy", LEGAL.privacy.intro],
        ["Home", "tab-terms", LEGAL.terms.intro],
        ["End", "tab-privacy", LEGAL.privacy.intro],
      ];
      for (const [key, tab, intro] of steps) {
        await page.keyboard.press(key);
        assert.deepEqual(await view(), { focus: tab, selected: [tab], tabStops: [tab], panelLabel: tab, intro }, key);
      }
      // The panel is named after the chosen tab, and Tab leaves the list for it.
      assert.equal(await page.getByRole("tabpanel", { name: "Privacy policy", exact: true }).count(), 1);
      await page.keyboard.press("Tab");
      assert.equal((await view()).focus, "doc");
    } finally {
      await close();
    }
  });

  test("the address check gives each message and moves on only for a good address", async () => {
    const { page, close } = await open({ bridge: SETUP });
    // The same table the native rules are tested with: both must agree on every row.
    const rows = JSON.parse(readFileSync(ADDRESSES, "utf8")).cases.map((row) => ({
      name: row.name,
      input: row.input,
      problem: row.error ?? "",
    }));
    try {
      await primary(page).click();
      await page.check("#accept");
      await primary(page).click();
      for (const row of rows) {
        await page.fill("#server", row.input);
        await page.click("#server-next");
        const seen = await page.evaluate(() => {
          const error = document.getElementById("server-error");
          const field = document.getElementById("server");
          return {
            hidden: error.hidden,
            text: error.textContent,
            step: [...document.querySelectorAll(".step:not([hidden])")].map((el) => Number(el.dataset.step)),
            invalid: field.getAttribute("aria-invalid"),
            described: field.getAttribute("aria-describedby").split(" ").map((id) => document.getElementById(id).textContent),
          };
        });
        // The error describes the field first, while it shows; the step always does.
        const step = ["Where's your Kelvo?", "Step 2 of 3"];
        const want = row.problem
          ? { hidden: false, text: row.problem, step: [2], invalid: "true", described: [row.problem, ...step] }
          : { hidden: true, text: "", step: [3], invalid: null, described: step };
        assert.deepEqual(seen, want, row.name);
        if (!row.problem) await back(page).click();
      }
    } finally {
      await close();
    }
  });

  test("Enter in the address field continues, hiding an earlier error", async () => {
    const { page, close } = await open({ bridge: SETUP });
    try {
      await primary(page).click();
      await page.check("#accept");
      await primary(page).click();
      // Named by its label alone, not by its value.
      assert.equal(await page.getByRole("textbox", { name: "Server address", exact: true }).count(), 1);
      // The field has focus as the step shows: typing replaces the address.
      await page.keyboard.press("Control+a");
      await page.keyboard.type("vault.example.com");
      assert.equal(await page.inputValue("#server"), "vault.example.com");
      await page.keyboard.press("Enter");
      assert.equal(await page.textContent("#server-error"), ENTER_FULL);
      assert.equal(await page.isVisible("#server-error"), true);
      // An alert named by its own text takes focus, so it is spoken; the field is
      // invalid and described by it while it shows.
      assert.equal(await page.getByRole("alert", { name: ENTER_FULL, exact: true }).count(), 1);
      assert.equal(await page.getByRole("textbox", { name: "Server address", exact: true }).getAttribute("aria-invalid"), "true");
      assert.equal((await state(page)).focus, "server-error");
      await shot(page, "step-2-error");
      // Shift+Tab leads back to the field, and so do editing keys, which then edit it.
      await page.keyboard.press("Shift+Tab");
      assert.equal((await state(page)).focus, "server");
      // Tab selects the whole field: the keys below edit at its end.
      await page.keyboard.press("End");
      for (const [key, value] of [["x", "vault.example.comx"], ["Backspace", "vault.example.com"]]) {
        await page.press("#server", "Enter");
        assert.equal((await state(page)).focus, "server-error", key);
        await page.keyboard.press(key);
        assert.deepEqual([(await state(page)).focus, await page.inputValue("#server")], ["server", value], key);
      }
      await page.press("#server", "Enter");
      await page.keyboard.press("Control+a");
      await page.keyboard.type("https://vault.example.com");
      assert.equal((await state(page)).focus, "server");
      await page.keyboard.press("Enter");
      assert.equal(await page.isHidden("#server-error"), true);
      assert.deepEqual(await state(page), { visible: [3], on: [3], done: [0, 1, 2], current: [3], focus: "autostart",
                                            described: ["A few preferences", "Step 3 of 3"] });
    } finally {
      await close();
    }
  });

  test("finishing sends the answers and keeps the button disabled on success", async () => {
    const { page, close } = await open({ bridge: SETUP });
    try {
      await primary(page).click();
      await page.check("#accept");
      await primary(page).click();
      await page.fill("#server", "https://vault.example.com/team?x=1\u2003");
      await primary(page).click();
      // The whole row is the label: clicking its text flips the box.
      await page.click(".toggle:not(.static) small");
      assert.equal(await page.isChecked("#autostart"), false);
      await primary(page).click();
      await page.click("#finish");

      assert.equal(await page.isDisabled("#finish"), true);
      assert.equal(await page.textContent("#finish"), "Opening…");
      assert.deepEqual(await calls(page, "finish_setup"), [
        {
          command: "finish_setup",
          args: { serverUrl: "https://vault.example.com/team?x=1", openAtLogin: false, acceptedVersion: LEGAL.version },
        },
      ]);
      await settle(page, "finish_setup", "resolve", null);
      // A bounded look: nothing may enable the button again once setup is done.
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
      assert.equal(await page.isDisabled("#finish"), true);
      assert.equal(await page.textContent("#finish"), "Opening…");
      assert.equal(await page.isHidden("#finish-error"), true);
    } finally {
      await close();
    }
  });

  test("a rejected finish shows its text, restores the button and allows a retry", async () => {
    const { page, close } = await open({ bridge: SETUP });
    try {
      await primary(page).click();
      await page.check("#accept");
      for (let i = 0; i < 3; i++) await primary(page).click();
      await page.click("#finish");
      await settle(page, "finish_setup", "reject", "Please accept the current user agreement.");
      await page.waitForFunction(() => !document.getElementById("finish").disabled);
      assert.equal(await page.textContent("#finish"), "Open Kelvo");
      assert.equal(await page.textContent("#finish-error"), "Please accept the current user agreement.");
      assert.equal(await page.isVisible("#finish-error"), true);
      assert.deepEqual((await state(page)).described, []);
      await page.focus("#finish");
      assert.deepEqual((await state(page)).described,
        ["Please accept the current user agreement.", "You're ready.", "All set"]);
      await page.focus("#finish-error");
      assert.equal(await page.getAttribute("#finish-error", "role"), "alert");
      assert.equal((await state(page)).focus, "finish-error");
      assert.equal(await page.getByRole("alert", { name: "Please accept the current user agreement.", exact: true }).count(), 1);
      await shot(page, "step-4-error");

      // Back to the address: it is checked again before the next try.
      await back(page).click();
      await back(page).click();
      await page.fill("#server", "http://vault.example.com");
      await page.click("#server-next");
      assert.equal(await page.textContent("#server-error"), NEEDS_HTTPS);
      await page.fill("#server", "https://other.example.com");
      await page.click("#server-next");
      await primary(page).click();
      await page.click("#finish");
      const sent = await calls(page, "finish_setup");
      assert.equal(sent.length, 2);
      assert.equal(sent[1].args.serverUrl, "https://other.example.com");
    } finally {
      await close();
    }
  });
});

describe("start failure", () => {
  const PREFIX = "Kelvo couldn't start its setup: ";
  const rows = [
    {
      name: "get_setup rejected",
      bridge: { setupError: "Couldn't find Kelvo's settings folder" },
      overrides: LEGAL_JSON,
      expect: (text) => assert.equal(text, PREFIX + "Couldn't find Kelvo's settings folder"),
    },
    {
      name: "legal.json missing",
      bridge: { setup: { serverUrl: EXAMPLE, openAtLogin: true } },
      overrides: { "/legal.json": { status: 404, body: "not found", type: "text/plain" } },
      expect: (text) => assert.match(text, /^Kelvo couldn't start its setup: .*404/),
    },
    {
      name: "legal.json not JSON",
      bridge: null,
      overrides: { "/legal.json": { body: "{ not json" } },
      expect: (text) => assert.match(text, /^Kelvo couldn't start its setup: \S/),
    },
  ];
  for (const row of rows) {
    test(row.name, async () => {
      const failing = await serve({ overrides: row.overrides });
      const { page, close } = await open({ bridge: row.bridge, on: failing, ready: false });
      try {
        await page.waitForFunction(() => !document.querySelector("main"));
        const body = await page.evaluate(() => ({ text: document.body.textContent, children: document.body.children.length }));
        row.expect(body.text);
        assert.equal(body.children, 0);
        if (row.name === "get_setup rejected") await shot(page, "start-failure");
      } finally {
        await close();
        await failing.close();
      }
    });
  }
});

describe("content policy, as the app serves it", () => {
  const INLINE = "<script>window.__inlineRan = true</script>";
  const addInline = (html) => html.replace("</body>", INLINE + "</body>");
  const sha256Source = (bytes) => "'sha256-" + createHash("sha256").update(bytes).digest("base64") + "'";

  test("the wizard page's header lists only the packaged script; only pages get one", () => {
    const assets = packagedAssets();
    const directives = assets.get("/index.html").contentSecurityPolicy.split("; ");
    const wizardJs = readFileSync(join(ASSETS, "wizard.js"));
    assert.equal(directives.find((d) => d.startsWith("script-src ")), "script-src 'self' " + sha256Source(wizardJs));
    assert.equal(directives.find((d) => d.startsWith("style-src ")), "style-src 'self'");
    for (const directive of ["object-src 'none'", "base-uri 'none'", "frame-ancestors 'none'"]) {
      assert.ok(directives.includes(directive), directive + " missing from " + directives.join("; "));
    }
    assert.deepEqual(assets.get("/wizard.js").body, wizardJs, "the packaged script is the file, byte for byte");
    for (const path of ["/wizard.js", "/wizard.css", "/legal.json"]) {
      assert.equal(assets.get(path).contentSecurityPolicy, null, path);
    }
    for (const [path, asset] of assets) assert.equal(asset.frameOptions, "DENY", path);
  });

  test("an inline script added after the build is blocked; the wizard still runs", async () => {
    const tampered = await serve({ overrides: LEGAL_JSON, tamper: { "/index.html": addInline } });
    const { page, close } = await open({ on: tampered });
    try {
      assert.equal(await page.evaluate(() => window.__inlineRan), undefined);
      assert.deepEqual(await page.evaluate(() => window.__violations), ["script-src-elem"]);
    } finally {
      await close();
      await tampered.close();
    }
  });

  test("requests and scripts from another origin are blocked", async () => {
    const other = await serve();
    const { page, close } = await open();
    try {
      const outcome = await page.evaluate(async (elsewhere) => {
        const fetched = await fetch(elsewhere + "/legal.json").then(
          () => "loaded",
          () => "blocked",
        );
        const script = await new Promise((resolve) => {
          const element = document.createElement("script");
          element.src = elsewhere + "/wizard.js";
          element.onload = () => resolve("loaded");
          element.onerror = () => resolve("blocked");
          document.head.append(element);
        });
        return { fetched, script, violations: window.__violations };
      }, other.origin);
      assert.deepEqual(outcome, { fetched: "blocked", script: "blocked", violations: ["connect-src", "script-src-elem"] });
    } finally {
      await close();
      await other.close();
    }
  });
});

describe("the system it runs on", () => {
  // The panel's text as shown: alternatives hidden inside a step block are left out.
  const shownText = (page) =>
    page.evaluate(() => {
      const walker = document.createTreeWalker(document.querySelector(".panel"), NodeFilter.SHOW_TEXT);
      const parts = [];
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        let hidden = false;
        for (let el = node.parentElement; el && !el.classList.contains("step"); el = el.parentElement) {
          if (el.hidden) hidden = true;
        }
        if (!hidden) parts.push(node.textContent);
      }
      return parts.join(" ").replace(/\s+/g, " ");
    });
  const MACOS = {
    shown: ["⌘ ⇧ Space", "menu bar", "doesn't show up in screen shares", "Press ⌘⇧Space from any app",
            "On. You can turn it off any time"],
    absent: ["Super", "system tray", "Not available", "can't"],
  };
  const QUICK_SEARCH = "gapplication action app.kelvo.desktop quick-search";
  const LINUX = {
    shown: ["Super Shift Space", "system tray", "Linux desktops can't keep a window out of screen shares",
            "Press Super+Shift+Space from any app", "Linux desktops can't hide a window from screen capture",
            "Not available"],
    absent: ["⌘", "⇧", "menu bar", "doesn't show up", "On. You can turn it off"],
  };
  const rows = [
    { name: "preview mode keeps the macOS texts", bridge: null, expect: MACOS },
    { name: "macOS", bridge: { setup: { serverUrl: EXAMPLE, openAtLogin: true, platform: "macos" } }, expect: MACOS },
    { name: "Linux", bridge: { setup: { serverUrl: EXAMPLE, openAtLogin: true, platform: "linux" } }, expect: LINUX },
    { name: "Linux with a tray host", bridge: { setup: { serverUrl: EXAMPLE, openAtLogin: true, platform: "linux", tray: true } },
      expect: { shown: [...LINUX.shown, "Starts quietly in the system tray"], absent: [...LINUX.absent, "from your apps"] } },
    { name: "Linux without a tray host",
      bridge: { setup: { serverUrl: EXAMPLE, openAtLogin: true, platform: "linux", tray: false } },
      expect: { shown: ["Super Shift Space", "Closing the window keeps Kelvo running: open it from your apps",
                        "Starts quietly in the background"],
                absent: ["system tray", "⌘", "menu bar"] } },
    { name: "Linux with the shortcut registered",
      bridge: { setup: { serverUrl: EXAMPLE, openAtLogin: true, platform: "linux", tray: true, shortcut: true } },
      expect: { shown: LINUX.shown, absent: [...LINUX.absent, "gapplication", "Not set", "couldn't set"] } },
    { name: "Linux where the shortcut is not registered", shot: "linux-no-shortcut",
      bridge: { setup: { serverUrl: EXAMPLE, openAtLogin: true, platform: "linux", tray: false, shortcut: false } },
      expect: { shown: ["To search your vault from any app, bind a shortcut to the command " + QUICK_SEARCH,
                        "(GNOME: Settings → Keyboard → Keyboard Shortcuts → Custom Shortcuts; " +
                          "KDE: System Settings → Shortcuts → Custom Shortcuts)",
                        "Kelvo couldn't set Super+Shift+Space here: bind a key to " + QUICK_SEARCH +
                          " in your desktop's keyboard settings to open Kelvo with search ready.",
                        "Not set"],
                absent: ["Super Shift Space", "anywhere to search", "Press Super+Shift+Space", "⌘"] } },
  ];
  for (const row of rows) {
    test(row.name, async () => {
      const { page, errors, close } = await open({ bridge: row.bridge });
      try {
        const text = await shownText(page);
        for (const part of row.expect.shown) assert.ok(text.includes(part), `missing ${JSON.stringify(part)} in: ${text}`);
        for (const part of row.expect.absent) assert.ok(!text.includes(part), `${JSON.stringify(part)} shown in: ${text}`);
        assert.deepEqual(errors, []);
        if (row.shot) await shot(page, row.shot + "-step-0");
        if (row.bridge?.setup.platform === "linux") {
          await primary(page).click();
          await page.check("#accept");
          for (let i = 0; i < 2; i++) await primary(page).click();
          await shot(page, (row.shot ?? "linux") + "-step-3");
        }
      } finally {
        await close();
      }
    });
  }
});

describe("more contrast", () => {
  // WCAG 2 contrast of each secondary text against what is painted behind it.
  const contrasts = (page) =>
    page.evaluate(() => {
      const rgba = (text) => {
        const [r, g, b, a = 1] = text.match(/[\d.]+/g).map(Number);
        return { r, g, b, a };
      };
      const over = (top, bottom) => ({
        r: top.r * top.a + bottom.r * (1 - top.a),
        g: top.g * top.a + bottom.g * (1 - top.a),
        b: top.b * top.a + bottom.b * (1 - top.a),
        a: 1,
      });
      const backgroundOf = (element, pseudo) => {
        const layers = [];
        if (pseudo) layers.push(rgba(getComputedStyle(element, pseudo).backgroundColor));
        for (let el = element; el; el = el.parentElement) layers.push(rgba(getComputedStyle(el).backgroundColor));
        let colour = { r: 0, g: 0, b: 0, a: 1 };
        for (const layer of layers.reverse()) colour = over(layer, colour);
        return colour;
      };
      const luminance = ({ r, g, b }) => {
        const channel = (v) => ((v /= 255) <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
        return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
      };
      const ratio = (element, pseudo) => {
        const background = backgroundOf(element, pseudo);
        const text = over(rgba(getComputedStyle(element, pseudo).color), background);
        const [light, dark] = [luminance(text), luminance(background)].sort((x, y) => y - x);
        return Math.round(((light + 0.05) / (dark + 0.05)) * 100) / 100;
      };
      const checks = {
        "rail text": ["#steps li:not(.on)"],
        "rail number": ["#steps li:not(.on)", "::before"],
        "rail foot": [".foot"],
        hint: [".hint"],
        eyebrow: [".eyebrow"],
        lead: [".lead"],
        "point text": [".points li"],
        "preference text": [".toggle-text small"],
        "acceptance label": [".check"],
        "document text": [".doc p"],
        "inactive tab": [".tab:not(.on)"],
        "field caption": [".field"],
        "back button": [".ghost"],
      };
      return Object.fromEntries(
        Object.entries(checks).map(([name, [selector, pseudo]]) => [name, ratio(document.querySelector(selector), pseudo)]),
      );
    });
  const palette = (page) =>
    page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      return ["--muted", "--faint", "--line"].map((name) => root.getPropertyValue(name).trim());
    });

  test("secondary texts reach 4.5:1 in the default palette and when more contrast is preferred", async () => {
    const bridge = { setup: { serverUrl: EXAMPLE, openAtLogin: true } };
    const plain = await open({ bridge });
    try {
      assert.deepEqual(await palette(plain.page), ["#a3a3a3", "#868686", "#262626"]);
      const low = Object.entries(await contrasts(plain.page)).filter(([, value]) => !(value >= 4.5));
      assert.deepEqual(low, []);
    } finally {
      await plain.close();
    }
    const more = await open({ bridge });
    try {
      const cdp = await more.page.context().newCDPSession(more.page);
      await cdp.send("Emulation.setEmulatedMedia", { features: [{ name: "prefers-contrast", value: "more" }] });
      assert.equal(await more.page.evaluate(() => matchMedia("(prefers-contrast: more)").matches), true);
      const low = Object.entries(await contrasts(more.page)).filter(([, value]) => !(value >= 4.5));
      assert.deepEqual(low, []);
      await shot(more.page, "more-contrast-step-0");
    } finally {
      await more.close();
    }
  });
});

describe("control contrast", () => {
  // WCAG 2 non-text contrast: what marks a control or its focus against what is
  // painted around it (the parent's background), in the default palette.
  const boundaries = (page, rows) =>
    page.evaluate((rows) => {
      const rgba = (text) => {
        const [r, g, b, a = 1] = text.match(/[\d.]+/g).map(Number);
        return { r, g, b, a };
      };
      const over = (top, bottom) => ({
        r: top.r * top.a + bottom.r * (1 - top.a),
        g: top.g * top.a + bottom.g * (1 - top.a),
        b: top.b * top.a + bottom.b * (1 - top.a),
        a: 1,
      });
      const behind = (element) => {
        const layers = [];
        for (let el = element; el; el = el.parentElement) layers.push(rgba(getComputedStyle(el).backgroundColor));
        let colour = { r: 0, g: 0, b: 0, a: 1 };
        for (const layer of layers.reverse()) colour = over(layer, colour);
        return colour;
      };
      const luminance = ({ r, g, b }) => {
        const channel = (v) => ((v /= 255) <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
        return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
      };
      return Object.fromEntries(rows.map(([name, selector, property]) => {
        const element = document.querySelector(selector);
        const background = behind(element.parentElement);
        const mark = over(rgba(getComputedStyle(element)[property]), background);
        const [light, dark] = [luminance(mark), luminance(background)].sort((x, y) => y - x);
        return [name, Math.round(((light + 0.05) / (dark + 0.05)) * 100) / 100];
      }));
    }, rows);

  test("control boundaries and keyboard focus rings reach 3:1", async () => {
    const { page, close } = await open({ bridge: { setup: { serverUrl: EXAMPLE, openAtLogin: true } } });
    try {
      await primary(page).click();
      const low = (seen) => Object.entries(seen).filter(([, value]) => !(value >= 3));
      assert.deepEqual(low(await boundaries(page, [["unchecked box", "#accept", "borderTopColor"]])), []);
      // Keyboard focus on each kind of control, then its ring.
      await page.focus("#tab-terms");
      await page.keyboard.press("Tab");
      assert.deepEqual(low(await boundaries(page, [["document area ring", "#doc", "outlineColor"]])), []);
      await page.keyboard.press("Tab");
      assert.deepEqual(low(await boundaries(page, [["box ring", "#accept", "outlineColor"]])), []);
      await page.keyboard.press("Space");
      await primary(page).click();
      const field = [["address field boundary", "#server", "borderTopColor"]];
      // The field has focus as the step shows: its boundary is measured once Tab has
      // left it, its ring once Shift+Tab is back.
      assert.equal(await page.evaluate(() => document.activeElement.id), "server");
      await page.keyboard.press("Tab");
      assert.deepEqual(low(await boundaries(page, field)), []);
      await page.keyboard.press("Shift+Tab");
      assert.equal(await page.evaluate(() => document.activeElement.id), "server");
      assert.deepEqual(low(await boundaries(page, [["address field ring", "#server", "outlineColor"]])), []);
      assert.notEqual(await page.$eval("#server", (el) => getComputedStyle(el).outlineStyle), "none");
      await primary(page).click();
      assert.deepEqual(low(await boundaries(page, [["preference box", "#autostart", "borderTopColor"]])), []);
    } finally {
      await close();
    }
  });
});

describe("layout", () => {
  test("the rail is 260 px wide; below 760 px it is hidden and the panel narrows its spacing", async () => {
    const measure = (page) =>
      page.evaluate(() => {
        const rail = getComputedStyle(document.querySelector(".rail"));
        const panel = getComputedStyle(document.querySelector(".panel"));
        return {
          rail: rail.display === "none" ? "hidden" : document.querySelector(".rail").getBoundingClientRect().width,
          padding: panel.padding,
          panelWidth: document.querySelector(".panel").getBoundingClientRect().width,
        };
      });
    const wide = await open({ bridge: { setup: { serverUrl: EXAMPLE, openAtLogin: true } }, viewport: { width: 760, height: 700 } });
    try {
      assert.deepEqual(await measure(wide.page), { rail: 260, padding: "56px 64px 40px", panelWidth: 500 });
    } finally {
      await wide.close();
    }
    const narrow = await open({ bridge: { setup: { serverUrl: EXAMPLE, openAtLogin: true } }, viewport: NARROW });
    try {
      assert.deepEqual(await measure(narrow.page), { rail: "hidden", padding: "36px 28px", panelWidth: NARROW.width });
      await primary(narrow.page).click();
      await shot(narrow.page, "narrow-step-1");
    } finally {
      await narrow.close();
    }
  });
});
