"use strict";

(() => {
  // Same example as the native address message, so both sides read alike.
  const EXAMPLE_ADDRESS = "https://vault.example.com";
  const PREVIEW_ALERT = "Preview only: in the app, this opens Kelvo.";

  const bridge = window.kelvo;
  const preview = !bridge;

  const blocks = Array.from(document.querySelectorAll(".step"));
  const railItems = Array.from(document.querySelectorAll("#steps li"));
  const tabs = Array.from(document.querySelectorAll(".tab"));
  const notice = document.getElementById("legal-notice");
  const docArea = document.getElementById("doc");
  const accept = document.getElementById("accept");
  const acceptNext = document.getElementById("accept-next");
  const server = document.getElementById("server");
  const serverError = document.getElementById("server-error");
  const serverNext = document.getElementById("server-next");
  const autostart = document.getElementById("autostart");
  const finish = document.getElementById("finish");
  const finishError = document.getElementById("finish-error");

  let current = 0;
  let legal = null;

  // Outside the app nothing is saved: answer the page's own calls.
  function invoke(command, args) {
    if (!preview) return bridge.invoke(command, args);
    if (command === "get_setup") {
      return Promise.resolve({ serverUrl: EXAMPLE_ADDRESS, openAtLogin: true });
    }
    window.alert(PREVIEW_ALERT);
    return Promise.resolve();
  }

  // Unicode White_Space, the set the native side trims too (String.trim differs).
  function trimSpace(text) {
    return text.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, "");
  }

  // On a step change focus goes to the step's first input or primary button, so
  // that a keyboard user can type or press Enter at once. That control is
  // described by the step's heading and eyebrow ("Step 1 of 3"): Orca speaks a
  // focused control's description, so the step is heard with it.
  const entries = blocks.map((block, index) => {
    const eyebrow = block.querySelector(".eyebrow");
    const heading = block.querySelector("h1");
    eyebrow.id = "eyebrow-" + index;
    heading.id = "heading-" + index;
    const entry = block.querySelector("input, button.primary");
    entry.dataset.stepDescription = heading.id + " " + eyebrow.id;
    entry.setAttribute("aria-describedby", entry.dataset.stepDescription);
    return entry;
  });

  function show(index) {
    current = index;
    for (const block of blocks) block.hidden = Number(block.dataset.step) !== index;
    for (const item of railItems) {
      const step = Number(item.dataset.step);
      item.classList.toggle("on", step === index);
      item.classList.toggle("done", step < index);
      if (step === index) item.setAttribute("aria-current", "step");
      else item.removeAttribute("aria-current");
    }
    entries[index].focus();
  }

  // An error line is an alert that describes the field or button it belongs to
  // while it shows. Orca 43 speaks no alert in WebKitGTK, so the line also takes
  // focus, named by its own text so that the focus is spoken as the error.
  function showError(line, text, owner) {
    line.textContent = text;
    line.hidden = text === "";
    // The error first, then the step the owner is described by anyway.
    const step = owner.dataset.stepDescription;
    if (text === "") {
      if (step) owner.setAttribute("aria-describedby", step);
      else owner.removeAttribute("aria-describedby");
      owner.removeAttribute("aria-invalid");
    } else {
      owner.setAttribute("aria-describedby", step ? line.id + " " + step : line.id);
      if (owner === server) owner.setAttribute("aria-invalid", "true");
      line.focus();
    }
  }

  for (const line of [serverError, finishError]) {
    line.tabIndex = -1;
    line.setAttribute("aria-labelledby", line.id);
  }

  // Editing keys on the focused address error go back to the field, so that
  // typing after an error still fixes the address.
  serverError.addEventListener("keydown", (event) => {
    if (event.altKey || event.metaKey || event.isComposing) return;
    if (event.ctrlKey && event.key.toLowerCase() === "a") {
      event.preventDefault();
      server.focus();
      server.select();
    } else if (!event.ctrlKey && (event.key.length === 1 || event.key === "Backspace" || event.key === "Delete")) {
      // The key's own input follows focus into the field.
      server.focus();
    }
  });

  // Texts that differ between systems come in one element per system; the
  // macOS ones show until the app says otherwise (and in preview mode).
  function showPlatform(platform) {
    if (platform !== "linux") return;
    for (const element of document.querySelectorAll("[data-platform]")) {
      element.hidden = element.dataset.platform !== platform;
    }
  }

  // Where the desktop shows no tray icon, the texts say where Kelvo is instead.
  function showTray(tray) {
    if (tray !== false) return;
    for (const element of document.querySelectorAll("[data-tray]")) element.hidden = element.dataset.tray !== "no";
  }

  // Where the shortcut is not registered, the texts say how to bind its command
  // instead of naming a key that does nothing.
  function showShortcut(shortcut) {
    if (shortcut !== false) return;
    for (const element of document.querySelectorAll("[data-shortcut]")) {
      element.hidden = element.dataset.shortcut !== "no";
    }
  }

  function render(name) {
    const documentPart = legal[name];
    docArea.replaceChildren();
    const intro = document.createElement("p");
    intro.className = "intro";
    intro.textContent = documentPart.intro;
    docArea.append(intro);
    for (const section of documentPart.sections) {
      const heading = document.createElement("h3");
      heading.textContent = section.h;
      const paragraph = document.createElement("p");
      paragraph.textContent = section.p;
      docArea.append(heading, paragraph);
    }
    docArea.scrollTop = 0;
    for (const tab of tabs) {
      const on = tab.dataset.doc === name;
      tab.classList.toggle("on", on);
      tab.setAttribute("aria-selected", String(on));
      // Roving tab index: the tab list is one Tab stop, the arrows move within it.
      tab.tabIndex = on ? 0 : -1;
      if (on) docArea.setAttribute("aria-labelledby", tab.id);
    }
  }

  function addressProblem(text) {
    let url;
    try {
      url = new URL(text);
    } catch {
      return "Enter a full address, like " + EXAMPLE_ADDRESS;
    }
    // The URL Standard fails a host holding these; some engines let them through
    // percent-encoded ("a b.test" as "a%20b.test") instead.
    if (/[\s%#/<>?@\\^|]/.test(url.hostname)) {
      return "Enter a full address, like " + EXAMPLE_ADDRESS;
    }
    const local = url.hostname === "localhost" || url.hostname === "127.0.0.1";
    if (url.protocol !== "https:" && !(local && url.protocol === "http:")) {
      return "The address must start with https://";
    }
    return "";
  }

  document.addEventListener("click", (event) => {
    if (!(event.target instanceof Element)) return;
    if (event.target.closest("[data-next]")) {
      if (current < blocks.length - 1) show(current + 1);
    } else if (event.target.closest("[data-back]")) {
      if (current > 0) show(current - 1);
    }
  });

  for (const tab of tabs) {
    tab.addEventListener("click", () => {
      if (legal) render(tab.dataset.doc);
    });
    tab.addEventListener("keydown", (event) => {
      const at = tabs.indexOf(tab);
      const moves = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 };
      if (!(event.key in moves) || event.altKey || event.ctrlKey || event.metaKey) return;
      event.preventDefault();
      const next = tabs[(moves[event.key] + tabs.length) % tabs.length];
      next.focus();
      if (legal) render(next.dataset.doc);
    });
  }

  accept.addEventListener("change", () => {
    acceptNext.disabled = !accept.checked;
  });

  serverNext.addEventListener("click", () => {
    const problem = addressProblem(trimSpace(server.value));
    showError(serverError, problem, server);
    if (problem === "") show(3);
  });

  server.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.isComposing) return;
    event.preventDefault();
    serverNext.click();
  });

  finish.addEventListener("click", () => {
    finish.disabled = true;
    finish.textContent = "Opening…";
    const args = {
      serverUrl: trimSpace(server.value),
      openAtLogin: autostart.checked,
      // Without a loaded document the native side answers with its
      // "accept the current agreement" message.
      acceptedVersion: legal ? legal.version : "",
    };
    new Promise((resolve) => resolve(invoke("finish_setup", args))).catch((error) => {
      showError(finishError, String(error), finish);
      finish.disabled = false;
      finish.textContent = "Open Kelvo";
    });
  });

  const legalRequest = fetch("legal.json").then((response) => {
    if (!response.ok) throw new Error("legal.json: " + response.status + " " + response.statusText);
    return response.json();
  });
  const setupRequest = new Promise((resolve) => resolve(invoke("get_setup", {})));

  Promise.all([legalRequest, setupRequest])
    .then(([loaded, setup]) => {
      legal = loaded;
      notice.textContent = legal.notice;
      render("terms");
      server.value = setup.serverUrl;
      autostart.checked = setup.openAtLogin === true;
      showPlatform(setup.platform);
      showTray(setup.tray);
      showShortcut(setup.shortcut);
      show(0);
    })
    .catch((error) => {
      // Replace the body only once it is parsed, or the parser would append
      // the page's trailing text after the message.
      const fail = () => {
        document.body.textContent = "Kelvo couldn't start its setup: " + String(error);
      };
      if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", fail, { once: true });
      else fail();
    });
})();
