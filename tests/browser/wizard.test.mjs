import assert from "node:assert/strict";
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { parse } from "parse5";
import { chromium } from "playwright-core";
import { inlineScriptTexts, serve, sha256Source } from "./server.mjs";

const ASSETS = fileURLToPath(new URL("../../assets/", import.meta.url));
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
  server = await serve(ASSETS, { overrides: LEGAL_JSON });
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
      focus: active.id || active.textContent.trim(),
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
  test("index.html has no inline script, style or event handler", () => {
    const html = readFileSync(join(ASSETS, "index.html"), "utf8");
    assert.deepEqual(inlineScriptTexts(html), []);
    const offenders = [];
    const visit = (node) => {
      for (const child of node.childNodes ?? []) {
        if (child.tagName === "style") offenders.push("<style>");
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
    const real = await serve(ASSETS);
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

  test("step flow marks the rail and focuses each step's first control", async () => {
    const { page, errors, close } = await open({ bridge: SETUP });
    try {
      assert.deepEqual(await state(page), { visible: [0], on: [0], done: [], focus: "Get started" });
      const forward = [
        { visible: [1], on: [1], done: [0], focus: "accept" },
        { visible: [2], on: [2], done: [0, 1], focus: "server" },
        { visible: [3], on: [3], done: [0, 1, 2], focus: "autostart" },
        { visible: [4], on: [4], done: [0, 1, 2, 3], focus: "finish" },
      ];
      await primary(page).click();
      assert.deepEqual(await state(page), forward[0]);
      await page.check("#accept");
      for (const expected of forward.slice(1)) {
        await primary(page).click();
        assert.deepEqual(await state(page), expected);
      }
      for (const expected of forward.slice(0, 3).reverse()) {
        await back(page).click();
        assert.deepEqual(await state(page), expected);
      }
      await back(page).click();
      assert.deepEqual(await state(page), { visible: [0], on: [0], done: [], focus: "Get started" });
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

  test("the address check gives each message and moves on only for a good address", async () => {
    const { page, close } = await open({ bridge: SETUP });
    const rows = [
      { name: "empty field", input: "", problem: ENTER_FULL },
      { name: "single word", input: "kelvo", problem: ENTER_FULL },
      { name: "no scheme parses as scheme localhost", input: "localhost:3000", problem: NEEDS_HTTPS },
      { name: "http to a remote host", input: "http://vault.example.com", problem: NEEDS_HTTPS },
      { name: "another scheme", input: "ftp://vault.example.com", problem: NEEDS_HTTPS },
      { name: "http to the IPv6 loopback", input: "http://[::1]:3000", problem: NEEDS_HTTPS },
      { name: "http to localhost with a trailing dot", input: "http://localhost.:3000/", problem: NEEDS_HTTPS },
      { name: "https with port, path, query and fragment", input: "https://vault.example.com:8443/a?b=1#c", problem: "" },
      { name: "http to localhost in capitals", input: "http://LOCALHOST:3000", problem: "" },
      { name: "http to 127.1", input: "http://127.1:8080", problem: "" },
      { name: "Unicode white space around", input: "\u0085\u00a0https://vault.example.com\u2003", problem: "" },
    ];
    try {
      await primary(page).click();
      await page.check("#accept");
      await primary(page).click();
      for (const row of rows) {
        await page.fill("#server", row.input);
        await page.click("#server-next");
        const seen = await page.evaluate(() => {
          const error = document.getElementById("server-error");
          return {
            hidden: error.hidden,
            text: error.textContent,
            step: [...document.querySelectorAll(".step:not([hidden])")].map((el) => Number(el.dataset.step)),
          };
        });
        const want = row.problem
          ? { hidden: false, text: row.problem, step: [2] }
          : { hidden: true, text: "", step: [3] };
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
      await page.fill("#server", "vault.example.com");
      await page.press("#server", "Enter");
      assert.equal(await page.textContent("#server-error"), ENTER_FULL);
      assert.equal(await page.isVisible("#server-error"), true);
      await shot(page, "step-2-error");
      await page.fill("#server", "https://vault.example.com");
      await page.press("#server", "Enter");
      assert.equal(await page.isHidden("#server-error"), true);
      assert.deepEqual(await state(page), { visible: [3], on: [3], done: [0, 1, 2], focus: "autostart" });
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
      const failing = await serve(ASSETS, { overrides: row.overrides });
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

describe("content policy", () => {
  const INLINE = "<script>window.__inlineRan = true</script>";
  const addInline = (html) => html.replace("</body>", INLINE + "</body>");

  test("the wizard page's header lists only the packaged script", async () => {
    const response = await fetch(server.origin + "/index.html");
    const policy = response.headers.get("content-security-policy");
    const scriptSrc = policy.split("; ").find((d) => d.startsWith("script-src "));
    assert.equal(scriptSrc, "script-src 'self' " + sha256Source(readFileSync(join(ASSETS, "wizard.js"))));
    assert.ok(policy.split("; ").includes("style-src 'self'"));
  });

  test("an inline script added after the build is blocked; the wizard still runs", async () => {
    const tampered = await serve(ASSETS, { overrides: LEGAL_JSON, tamper: { "/index.html": addInline } });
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
    const other = await serve(ASSETS);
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

  test("the same inline script runs when the build packs it with the page", async () => {
    const dir = mkdtempSync(join(tmpdir(), "kelvo-pages-"));
    try {
      cpSync(ASSETS, dir, { recursive: true });
      writeFileSync(join(dir, "index.html"), addInline(readFileSync(join(ASSETS, "index.html"), "utf8")));
      const packed = await serve(dir, { overrides: LEGAL_JSON });
      const { page, close } = await open({ on: packed });
      try {
        assert.equal(await page.evaluate(() => window.__inlineRan), true);
        assert.deepEqual(await page.evaluate(() => window.__violations), []);
      } finally {
        await close();
        await packed.close();
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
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
