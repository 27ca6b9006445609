// Quorvel browser runtime: draws the pages the server describes, sends what the user
// does, and applies the server's change lists. The state lives on the server; this side
// only keeps what it needs to draw and to send the user's values back.
(function () {
  'use strict';

  // ---- settings ------------------------------------------------------------------------

  const config = readConfig();
  const texts = {
    loading: config.loading || 'Loading...',
    unavailable: config.unavailable || 'Communication Error',
    connectionError: config.connectionError || 'Connection Error',
    retry: config.retry || 'Retrying...',
  };
  // How long the server may go without a request while the user is busy in the page.
  const activityInterval = Number(window.QUORVEL_ACTIVITY_INTERVAL || config.activityInterval) || 60000;
  const retryWindowMs = 30000;
  const screenResizeDelayMs = 150;
  // Typing goes out after a pause; a choice (row, tab, check, item) goes out at once.
  const textFlushDelayMs = 1000;
  const choiceFlushDelayMs = 50;
  const requestTimeoutMs = 120000;
  const captionBarHeight = 28;
  const tabStripHeight = 26;

  function readConfig() {
    const block = document.getElementById('quorvel-config');
    if (!block) return {};
    try {
      return JSON.parse(block.textContent) || {};
    } catch (err) {
      console.error('quorvel: unreadable config block', err);
      return {};
    }
  }

  // ---- state ---------------------------------------------------------------------------

  const controls = new Map();  // id -> control record (also the page scripts' client object)
  const forms = new Map();     // form name -> form record
  const layers = [];           // stacked overlays (windows, message boxes, dialogs), bottom first
  const pendingValues = new Map();
  let mainForm = null;
  let sessionId = null;
  let seq = 0;
  let stopped = false;
  let suppressContextMenu = false;
  let root = null;
  let banner = null;
  let zCounter = 10;

  const queue = [];            // requests waiting, the head is the one in flight
  let busy = false;
  let lastRequestAt = Date.now();
  let activitySinceRequest = false;
  let flushTimer = 0;
  let resizeTimer = 0;

  // ---- start ---------------------------------------------------------------------------

  function boot() {
    document.documentElement.classList.add('q-running');
    for (const node of Array.from(document.body.childNodes)) {
      if (!(node instanceof HTMLScriptElement)) node.remove();
    }
    root = el('div', 'q-app');
    document.body.appendChild(root);
    const loading = el('div', 'q-loading');
    loading.textContent = texts.loading;
    root.appendChild(loading);

    installListeners();
    queue.push({
      kind: 'start', url: '/api/start',
      body: { width: window.innerWidth, height: window.innerHeight },
      onAnswer: (answer) => {
        loading.remove();
        if (answer.exception !== undefined) return replaceApplication(answer.exception);
        sessionId = answer.session;
        seq = answer.seq || 0;
        return applyChanges(answer.changes || []);
      },
    });
    pump();
  }

  // ---- requests ------------------------------------------------------------------------

  function sendEvent(event) {
    if (stopped) return;
    queue.push({ kind: 'event', event });
    pump();
  }

  function scheduleValueFlush(delay) {
    clearTimeout(flushTimer);
    flushTimer = setTimeout(() => {
      if (pendingValues.size && !busy && !queue.length) sendEvent(null);
    }, delay);
  }

  function takeValues() {
    const values = [];
    for (const [id, value] of pendingValues) values.push({ id, value });
    pendingValues.clear();
    return values;
  }

  // The body is fixed when the request first goes out, so a retry repeats the same seq
  // and the same values: the server answers a repeated seq from memory.
  function prepare(item) {
    if (item.body) return;
    if (item.kind === 'event') {
      const body = { session: sessionId, seq: ++seq, values: takeValues() };
      if (item.event) body.event = item.event;
      item.url = '/api/event';
      item.body = body;
    }
  }

  async function pump() {
    if (busy || stopped || !queue.length) return;
    busy = true;
    try {
      while (queue.length && !stopped) {
        const item = queue[0];
        if (item.kind === 'event' && !item.event && !pendingValues.size && !item.body) {
          queue.shift();
          continue;
        }
        if (item.kind === 'upload') {
          await item.run();
          queue.shift();
          continue;
        }
        prepare(item);
        lastRequestAt = Date.now();
        activitySinceRequest = false;
        const answer = await postWithRetry(item.url, item.body);
        if (answer === null) return;  // gave up; the head stays for the next attempt
        queue.shift();
        await handleAnswer(answer, item.onAnswer);
      }
    } finally {
      busy = false;
      if (pendingValues.size && !stopped) scheduleValueFlush(textFlushDelayMs);
    }
  }

  async function handleAnswer(answer, onAnswer) {
    if (answer.invalid !== undefined) return replaceApplication(answer.invalid);
    if (onAnswer) return onAnswer(answer);
    if (answer.exception !== undefined) return replaceApplication(answer.exception);
    return applyChanges(answer.changes || []);
  }

  // Answers the parsed JSON, or null after the retry window has passed.
  async function postWithRetry(url, body) {
    const text = JSON.stringify(body);
    const firstFailure = { at: 0 };
    let delay = 250;
    for (;;) {
      const result = await postOnce(url, text);
      if (result.answer) {
        hideBanner();
        return result.answer;
      }
      if (!firstFailure.at) firstFailure.at = Date.now();
      if (Date.now() - firstFailure.at >= retryWindowMs) {
        showBanner(texts.unavailable, '', true);
        return null;
      }
      showBanner(texts.connectionError, texts.retry, false);
      await sleep(delay);
      delay = Math.min(delay * 2, 4000);
    }
  }

  async function postOnce(url, text) {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), requestTimeoutMs);
    try {
      const response = await fetch(url, {
        method: 'POST', body: text, signal: abort.signal,
        headers: { 'Content-Type': 'application/json' }, cache: 'no-store',
      });
      if (response.status >= 500) return {};
      const answer = await response.json().catch(() => null);
      if (answer && typeof answer === 'object') return { answer };
      console.error('quorvel: unexpected answer', response.status, url);
      return { answer: { changes: [] } };
    } catch (err) {
      return {};
    } finally {
      clearTimeout(timer);
    }
  }

  function showBanner(title, detail, fatal) {
    if (!banner) {
      banner = el('div', 'q-banner');
      banner.setAttribute('role', 'status');
      document.body.appendChild(banner);
    }
    banner.className = fatal ? 'q-banner q-banner-fatal' : 'q-banner';
    banner.replaceChildren(textEl('div', 'q-banner-title', title));
    if (detail) banner.appendChild(textEl('div', 'q-banner-detail', detail));
  }

  function hideBanner() {
    if (banner) banner.remove();
    banner = null;
  }

  // An invalid session or an error that ended it: the server's page takes the place of
  // the application, and its "Restart application" link starts afresh.
  function replaceApplication(html) {
    stopped = true;
    queue.length = 0;
    clearTimeout(flushTimer);
    clearTimeout(resizeTimer);
    document.documentElement.classList.remove('q-running');
    for (const name of Array.from(forms.keys())) delete window[name];
    // The whole document goes, with the loader page's styles; only the title stays.
    const page = new DOMParser().parseFromString(String(html), 'text/html');
    const title = document.title;
    document.replaceChild(document.importNode(page.documentElement, true), document.documentElement);
    if (!document.title) document.title = title;
    banner = null;
  }

  // ---- change lists --------------------------------------------------------------------

  async function applyChanges(changes) {
    for (const change of changes) {
      if (stopped) return;
      try {
        const pending = applyChange(change);
        if (pending) await pending;
      } catch (err) {
        console.error('quorvel: change could not be applied', change && change.op, err);
      }
    }
  }

  function applyChange(change) {
    switch (change.op) {
      case 'form': return openForm(change.form);
      case 'set': return setProps(change.id, change.props || {});
      case 'close': return closeForm(change.id);
      case 'script': return runScript(change.code);
      case 'message': return showMessageBox(change.text, false);
      case 'error': return showMessageBox(change.text, true);
      case 'upload': return openUploadDialog(change);
      case 'contextmenu': suppressContextMenu = !!change.suppress; return null;
      case 'invalid': return replaceApplication(change.html);
      default: console.error('quorvel: unknown change', change.op); return null;
    }
  }

  function runScript(code) {
    try {
      (0, eval)(String(code));
    } catch (err) {
      console.error('quorvel: script failed:', err);
    }
  }

  // ---- forms ---------------------------------------------------------------------------

  function openForm(tree) {
    const name = tree.id;
    if (forms.has(name)) closeForm(name);
    const props = tree.props || {};
    const form = {
      id: name, name, kind: 'form', props, kids: [], parent: null, w: 0, h: 0,
    };
    form.form = form;
    form.api = { id: name, form };
    controls.set(name, form);
    forms.set(name, form);

    if (props.modal) buildWindow(form); else buildPage(form);
    form.el.dataset.form = name;
    applyFormLook(form);
    for (const child of tree.children || []) buildControl(child, form, form);
    window[name] = form.api;
    form.api.el = form.el;
    layoutForm(form);
    return fillFrames(form);
  }

  function buildPage(form) {
    form.el = el('div', 'q-page');
    form.box = form.el;
    if (mainForm) mainForm.el.remove();
    mainForm = form;
    root.prepend(form.el);
  }

  function buildWindow(form) {
    form.mask = el('div', 'q-mask');
    form.el = el('div', 'q-window');
    form.el.setAttribute('role', 'dialog');
    form.el.setAttribute('aria-modal', 'true');
    const bar = el('div', 'q-window-bar');
    form.captionEl = el('div', 'q-window-caption');
    const close = el('button', 'q-window-close');
    close.type = 'button';
    close.dataset.close = '';
    close.title = 'Close';
    close.textContent = '\u00d7';
    close.addEventListener('click', () => sendEvent({ id: form.name, name: 'close', params: {} }));
    bar.append(form.captionEl, close);
    form.box = el('div', 'q-window-client');
    form.el.append(bar, form.box);
    pushLayer(form.mask, form.el);
  }

  function applyFormLook(form) {
    const p = form.props;
    if (form.captionEl) form.captionEl.textContent = p.caption || '';
    form.box.style.backgroundColor = p.color || '';
    applyFont(form.box, p.font);
  }

  function closeForm(name) {
    const form = forms.get(name);
    if (!form) return;
    forEachControl(form, (c) => {
      controls.delete(c.id);
      if (c.resizeObserved) frameObserver.unobserve(c.el);
    });
    forms.delete(name);
    if (window[name] === form.api) delete window[name];
    if (form.mask) popLayer(form.mask, form.el);
    else form.el.remove();
    if (mainForm === form) mainForm = null;
  }

  function forEachControl(c, fn) {
    fn(c);
    for (const k of c.kids) forEachControl(k, fn);
  }

  // ---- overlays ------------------------------------------------------------------------

  // Each overlay has its own mask; only the top one dims, and everything under it is
  // inert so neither pointer nor keyboard reaches it.
  function pushLayer(mask, box) {
    mask.style.zIndex = String(++zCounter);
    box.style.zIndex = String(++zCounter);
    root.append(mask, box);
    layers.push({ mask, box });
    updateLayers();
  }

  function popLayer(mask, box) {
    const i = layers.findIndex((l) => l.box === box);
    if (i >= 0) layers.splice(i, 1);
    mask.remove();
    box.remove();
    updateLayers();
  }

  function updateLayers() {
    const top = layers[layers.length - 1];
    if (mainForm) mainForm.el.inert = !!top;
    layers.forEach((l) => {
      const isTop = l === top;
      l.box.inert = !isTop;
      l.mask.classList.toggle('q-mask-dim', isTop);
    });
  }

  function centre(box, width, height) {
    box.style.width = px(width);
    box.style.height = px(height);
    box.style.left = px(Math.max(0, Math.round((window.innerWidth - width) / 2)));
    box.style.top = px(Math.max(0, Math.round((window.innerHeight - height) / 2)));
  }

  // ---- controls ------------------------------------------------------------------------

  function buildControl(node, parent, form) {
    const c = {
      id: node.id, name: node.id.slice(node.id.indexOf('.') + 1), kind: node.kind,
      props: {}, kids: [], parent, form, w: 0, h: 0,
    };
    const make = builders[node.kind] || builders.panel;
    make(c);
    c.box = c.box || c.el;
    c.el.dataset.control = c.id;
    c.el.classList.add('q-control');
    controls.set(c.id, c);
    parent.kids.push(c);
    containerOf(parent, c).appendChild(c.el);
    form.api[c.name] = c;
    applyProps(c, node.props || {}, true);
    for (const child of node.children || []) buildControl(child, c, form);
    if (c.kind === 'pagecontrol') renderTabs(c);
    return c;
  }

  function containerOf(parent, child) {
    if (parent.kind === 'pagecontrol' && child.kind === 'tabsheet') return parent.pages;
    return parent.box;
  }

  const builders = {
    panel(c) {
      c.el = el('div', 'q-panel');
      c.captionEl = el('div', 'q-caption');
      c.el.appendChild(c.captionEl);
    },
    label(c) {
      c.el = el('div', 'q-label');
    },
    button(c) {
      c.el = el('div', 'q-button');
      c.el.setAttribute('role', 'button');
      c.el.tabIndex = 0;
      c.captionEl = el('span', 'q-button-caption');
      c.el.appendChild(c.captionEl);
      c.el.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          clickControl(c);
        }
      });
    },
    edit(c) {
      c.el = el('input', 'q-edit');
      c.el.type = 'text';
      c.el.autocomplete = 'off';
      c.el.addEventListener('input', () => setValue(c, c.el.value));
    },
    memo(c) {
      c.el = el('textarea', 'q-memo');
      c.el.spellcheck = false;
      c.el.addEventListener('input', () => setValue(c, c.el.value));
    },
    checkbox(c) {
      c.el = el('label', 'q-checkbox');
      c.input = el('input');
      c.input.type = 'checkbox';
      c.captionEl = el('span', 'q-checkbox-caption');
      c.el.append(c.input, c.captionEl);
      c.input.addEventListener('change', () => setValue(c, c.input.checked));
    },
    combobox(c) {
      c.el = el('select', 'q-combobox');
      c.el.addEventListener('change', () => setValue(c, c.el.selectedIndex));
    },
    pagecontrol(c) {
      c.el = el('div', 'q-pagecontrol');
      c.tabs = el('div', 'q-tabs');
      c.tabs.setAttribute('role', 'tablist');
      c.pages = el('div', 'q-pages');
      c.el.append(c.tabs, c.pages);
    },
    tabsheet(c) {
      c.el = el('div', 'q-tabsheet');
    },
    grid(c) {
      buildGrid(c);
    },
    image(c) {
      c.el = el('div', 'q-image');
      c.img = el('img');
      c.img.alt = '';
      c.el.appendChild(c.img);
    },
    htmlframe(c) {
      c.el = el('div', 'q-htmlframe');
      c.handlers = {};
      c.lastW = -1;
      c.lastH = -1;
    },
    upload(c) {
      c.el = el('div', 'q-upload');
    },
  };

  // ---- properties ----------------------------------------------------------------------

  const layoutKeys = ['left', 'top', 'width', 'height', 'align', 'visible', 'border',
    'clientWidth', 'clientHeight', 'activePage'];

  function setProps(id, props) {
    const c = controls.get(id);
    if (!c) {
      console.error('quorvel: no control', id);
      return null;
    }
    if (c.kind === 'form') {
      Object.assign(c.props, props);
      applyFormLook(c);
      if (layoutKeys.some((k) => k in props)) layoutForm(c);
      return null;
    }
    applyProps(c, props, false);
    if (layoutKeys.some((k) => k in props)) layoutControl(c.parent);
    if ('html' in props) return setFrameHtml(c, props.html);
    return null;
  }

  // Looks only; frame HTML is set after the control is in place and laid out.
  function applyProps(c, props, creating) {
    Object.assign(c.props, props);
    const p = c.props;
    if ('color' in props) c.el.style.backgroundColor = props.color || '';
    if ('border' in props) c.el.classList.toggle('q-border', props.border === 'single');
    if ('font' in props) applyFont(c.el, props.font);
    if ('alignment' in props) c.el.dataset.alignment = props.alignment || 'left';
    if ('enabled' in props || creating) applyEnabled(c);
    if ('caption' in props || 'captionHtml' in props) applyCaption(c);
    switch (c.kind) {
      case 'edit':
        if ('text' in props) c.el.value = props.text == null ? '' : String(props.text);
        if ('password' in props) c.el.type = props.password ? 'password' : 'text';
        break;
      case 'memo':
        if ('text' in props) c.el.value = props.text == null ? '' : String(props.text);
        break;
      case 'checkbox':
        if ('checked' in props) c.input.checked = !!props.checked;
        break;
      case 'combobox':
        if ('items' in props) {
          c.el.replaceChildren(...(props.items || []).map((item) => textEl('option', '', item)));
        }
        if ('items' in props || 'itemIndex' in props) {
          const index = p.itemIndex === undefined ? -1 : p.itemIndex;
          c.el.selectedIndex = index;
        }
        break;
      case 'image':
        if ('src' in props) {
          if (props.src) c.img.src = props.src; else c.img.removeAttribute('src');
          c.el.classList.toggle('q-image-empty', !props.src);
        }
        break;
      case 'grid':
        applyGridProps(c, props);
        break;
      case 'htmlframe':
        if ('clientEvents' in props) c.handlers = compileClientEvents(props.clientEvents || []);
        if (!c.resizeObserved) {
          frameObserver.observe(c.el);
          c.resizeObserved = true;
        }
        break;
      case 'pagecontrol':
        renderTabs(c);
        break;
      case 'tabsheet':
        if (c.parent.kind === 'pagecontrol' && !creating) renderTabs(c.parent);
        break;
      default:
        break;
    }
  }

  function applyCaption(c) {
    const p = c.props;
    const caption = p.caption == null ? '' : String(p.caption);
    if (c.kind === 'label') {
      c.el.textContent = caption;
    } else if (c.kind === 'panel' && p.captionHtml) {
      c.captionEl.innerHTML = caption;
    } else if (c.captionEl) {
      c.captionEl.textContent = caption;
    }
  }

  function applyEnabled(c) {
    const enabled = c.props.enabled !== false;
    c.el.classList.toggle('q-disabled', !enabled);
    c.el.setAttribute('aria-disabled', String(!enabled));
    if (c.kind === 'edit' || c.kind === 'memo' || c.kind === 'combobox') c.el.disabled = !enabled;
    if (c.kind === 'checkbox') c.input.disabled = !enabled;
    if (c.kind === 'button') c.el.tabIndex = enabled ? 0 : -1;
  }

  function applyFont(target, font) {
    const f = font || {};
    target.style.fontFamily = f.name ? `"${String(f.name).replace(/"/g, '')}", system-ui, sans-serif` : '';
    target.style.fontSize = f.size ? px(f.size) : '';
    target.style.color = f.color || '';
    target.style.fontWeight = f.bold ? 'bold' : '';
  }

  function setValue(c, value) {
    c.props[valueKey(c)] = value;
    pendingValues.set(c.id, value);
    scheduleValueFlush(typeof value === 'string' ? textFlushDelayMs : choiceFlushDelayMs);
  }

  function valueKey(c) {
    return { edit: 'text', memo: 'text', checkbox: 'checked', combobox: 'itemIndex',
      grid: 'row', pagecontrol: 'activePage' }[c.kind];
  }

  // ---- layout --------------------------------------------------------------------------

  function layoutForm(form) {
    const p = form.props;
    if (form === mainForm) {
      form.w = window.innerWidth;
      form.h = window.innerHeight;
      form.el.style.width = px(form.w);
      form.el.style.height = px(form.h);
    } else {
      form.w = Math.max(0, p.clientWidth !== undefined ? p.clientWidth : (p.width || 400) - 2);
      form.h = Math.max(0, p.clientHeight !== undefined ? p.clientHeight : (p.height || 300) - captionBarHeight - 2);
      form.box.style.width = px(form.w);
      form.box.style.height = px(form.h);
      centre(form.el, form.w + 2, form.h + captionBarHeight + 2);
    }
    layoutChildren(form);
  }

  function layoutControl(c) {
    if (!c) return;
    if (c.kind === 'form') layoutForm(c); else layoutChildren(c);
  }

  function clientSize(c) {
    if (c.kind === 'form') return { w: c.w, h: c.h };
    const b = c.props.border === 'single' ? 2 : 0;
    if (c.kind === 'pagecontrol') return { w: Math.max(0, c.w - 2), h: Math.max(0, c.h - tabStripHeight - 2) };
    return { w: Math.max(0, c.w - b), h: Math.max(0, c.h - b) };
  }

  // Stacks children as a desktop toolkit does: top ones from the top in child order,
  // bottom ones from the bottom, then left and right at the sides of what is left, and
  // client ones fill the rest. Invisible children take no space.
  function layoutChildren(c) {
    const { w, h } = clientSize(c);
    const rest = { l: 0, t: 0, r: w, b: h };
    const placed = new Map();
    const shown = c.kids.filter((k) => isShown(k));
    for (const k of c.kids) k.el.style.display = shown.includes(k) ? '' : 'none';
    for (const k of shown) {
      if (k.kind === 'tabsheet' && c.kind === 'pagecontrol') placed.set(k, { x: 0, y: 0, w, h });
    }
    const order = ['top', 'bottom', 'left', 'right', 'client'];
    for (const align of order) {
      for (const k of shown) {
        if (placed.has(k) || (k.props.align || 'none') !== align) continue;
        const kw = k.props.width || 0;
        const kh = k.props.height || 0;
        let box;
        if (align === 'top') { box = { x: rest.l, y: rest.t, w: rest.r - rest.l, h: kh }; rest.t += kh; }
        else if (align === 'bottom') { box = { x: rest.l, y: rest.b - kh, w: rest.r - rest.l, h: kh }; rest.b -= kh; }
        else if (align === 'left') { box = { x: rest.l, y: rest.t, w: kw, h: rest.b - rest.t }; rest.l += kw; }
        else if (align === 'right') { box = { x: rest.r - kw, y: rest.t, w: kw, h: rest.b - rest.t }; rest.r -= kw; }
        else box = { x: rest.l, y: rest.t, w: rest.r - rest.l, h: rest.b - rest.t };
        placed.set(k, box);
      }
    }
    for (const k of shown) {
      const box = placed.get(k) || {
        x: k.props.left || 0, y: k.props.top || 0, w: k.props.width || 0, h: k.props.height || 0,
      };
      k.w = Math.max(0, box.w);
      k.h = Math.max(0, box.h);
      const s = k.el.style;
      s.left = px(box.x);
      s.top = px(box.y);
      s.width = px(k.w);
      s.height = px(k.h);
      if (k.kids.length) layoutChildren(k);
    }
  }

  function isShown(k) {
    if (k.kind === 'upload') return false;
    if (k.props.visible === false) return false;
    if (k.kind === 'tabsheet' && k.parent.kind === 'pagecontrol') {
      return k.parent.kids.indexOf(k) === activeIndex(k.parent);
    }
    return true;
  }

  function px(n) {
    return `${Math.round(Number(n) || 0)}px`;
  }

  // ---- page control --------------------------------------------------------------------

  function activeIndex(pc) {
    const index = pc.props.activePage;
    return index === undefined ? 0 : index;
  }

  function renderTabs(pc) {
    const active = activeIndex(pc);
    const sheets = pc.kids.filter((k) => k.kind === 'tabsheet');
    pc.tabs.replaceChildren(...sheets.map((sheet, i) => {
      const tab = textEl('div', 'q-tab', sheet.props.caption == null ? '' : String(sheet.props.caption));
      tab.setAttribute('role', 'tab');
      tab.setAttribute('aria-selected', String(i === active));
      tab.dataset.tab = String(i);
      if (i === active) tab.classList.add('q-tab-active');
      if (sheet.props.visible === false) tab.style.display = 'none';
      tab.addEventListener('click', () => {
        if (!isInteractive(pc) || activeIndex(pc) === i) return;
        pc.props.activePage = i;
        setValue(pc, i);
        renderTabs(pc);
        layoutChildren(pc);
      });
      return tab;
    }));
  }

  // ---- data grid -----------------------------------------------------------------------

  function buildGrid(c) {
    c.el = el('div', 'q-grid');
    c.scroller = el('div', 'q-grid-scroll');
    c.table = el('table', 'q-grid-table');
    c.colgroup = el('colgroup');
    c.thead = el('thead');
    c.tbody = el('tbody');
    c.table.append(c.colgroup, c.thead, c.tbody);
    c.scroller.appendChild(c.table);
    c.mask = el('div', 'q-grid-mask');
    c.maskText = el('span', 'q-grid-mask-text');
    c.mask.appendChild(c.maskText);
    c.el.append(c.scroller, c.mask);
    c.colWidths = [];
    c.tbody.addEventListener('click', (e) => {
      const tr = e.target.closest('tr');
      if (!tr || !isInteractive(c)) return;
      const index = Number(tr.dataset.row);
      if (index === c.props.row) return;
      c.props.row = index;
      markGridRow(c);
      setValue(c, index);
    });
  }

  function applyGridProps(c, props) {
    if ('columns' in props) renderGridColumns(c);
    if ('columns' in props || 'rows' in props) renderGridRows(c);
    if ('row' in props) {
      markGridRow(c);
      const tr = c.tbody.children[c.props.row];
      if (tr) tr.scrollIntoView({ block: 'nearest' });
    }
    const loading = !Array.isArray(c.props.rows);
    c.mask.style.display = loading ? '' : 'none';
    c.maskText.textContent = c.props.loadingText || 'Loading data...';
  }

  const indicatorWidth = 14;

  function renderGridColumns(c) {
    const columns = c.props.columns || [];
    c.colWidths = columns.map((col) => (col.width > 0 ? col.width : 64));
    c.colgroup.replaceChildren(el('col', 'q-grid-indicator-col'),
      ...columns.map(() => el('col')));
    const tr = el('tr');
    tr.appendChild(el('th', 'q-grid-indicator'));
    columns.forEach((col, i) => {
      const th = textEl('th', '', col.title == null ? String(col.field || '') : String(col.title));
      th.dataset.alignment = col.alignment || 'left';
      const grip = el('span', 'q-grid-resize');
      grip.addEventListener('mousedown', (e) => startColumnResize(c, i, e));
      th.appendChild(grip);
      tr.appendChild(th);
    });
    c.thead.replaceChildren(tr);
    applyColumnWidths(c);
  }

  function applyColumnWidths(c) {
    const cols = c.colgroup.children;
    cols[0].style.width = px(indicatorWidth);
    c.colWidths.forEach((w, i) => { cols[i + 1].style.width = px(w); });
    c.table.style.width = px(indicatorWidth + c.colWidths.reduce((a, b) => a + b, 0));
  }

  function startColumnResize(c, index, e) {
    e.preventDefault();
    e.stopPropagation();
    const startX = e.clientX;
    const startWidth = c.colWidths[index];
    c.el.classList.add('q-grid-resizing');
    const move = (ev) => {
      c.colWidths[index] = Math.max(8, startWidth + ev.clientX - startX);
      applyColumnWidths(c);
    };
    const up = () => {
      c.el.classList.remove('q-grid-resizing');
      window.removeEventListener('mousemove', move, true);
      window.removeEventListener('mouseup', up, true);
    };
    window.addEventListener('mousemove', move, true);
    window.addEventListener('mouseup', up, true);
  }

  function renderGridRows(c) {
    const columns = c.props.columns || [];
    const rows = Array.isArray(c.props.rows) ? c.props.rows : [];
    c.tbody.replaceChildren(...rows.map((row, r) => {
      const tr = el('tr');
      tr.dataset.row = String(r);
      tr.appendChild(el('td', 'q-grid-indicator'));
      columns.forEach((col, i) => {
        const text = row[i] == null ? '' : String(row[i]);
        const td = textEl('td', '', col.type === 'datetime' ? localDateTime(text) : text);
        td.dataset.alignment = col.alignment || 'left';
        tr.appendChild(td);
      });
      return tr;
    }));
    markGridRow(c);
  }

  // "YYYY-MM-DD HH:MM:SS" from the server, shown in the browser's own date format.
  function localDateTime(text) {
    const m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})/.exec(text);
    if (!m) return text;
    const date = new Date(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
    return isNaN(date) ? text : date.toLocaleString();
  }

  function markGridRow(c) {
    const current = c.props.row === undefined ? -1 : c.props.row;
    for (const tr of c.tbody.children) {
      const on = Number(tr.dataset.row) === current;
      tr.classList.toggle('q-grid-current', on);
      tr.firstChild.textContent = on ? '\u25b6' : '';
    }
  }

  // ---- HTML frames ---------------------------------------------------------------------

  const frameObserver = new ResizeObserver((entries) => {
    for (const entry of entries) {
      const c = controls.get(entry.target.dataset.control);
      if (c && c.htmlSet) reportFrameSize(c, false);
    }
  });

  function compileClientEvents(entries) {
    const handlers = {};
    for (const entry of entries) {
      const text = String(entry);
      const at = text.indexOf('=');
      if (at < 0) continue;
      const name = text.slice(0, at).trim();
      try {
        handlers[name] = (0, eval)(`(${text.slice(at + 1)})`);
      } catch (err) {
        console.error(`quorvel: client event "${name}" does not compile:`, err);
      }
    }
    return handlers;
  }

  function reportFrameSize(c, always) {
    if (!c.el.isConnected || !c.el.getClientRects().length) return;
    const w = c.el.clientWidth;
    const h = c.el.clientHeight;
    if (!always && w === c.lastW && h === c.lastH) return;
    const oldW = c.lastW < 0 ? w : c.lastW;
    const oldH = c.lastH < 0 ? h : c.lastH;
    c.lastW = w;
    c.lastH = h;
    const handler = c.handlers.resize;
    if (typeof handler !== 'function') return;
    try {
      handler(c, w, h, oldW, oldH, {});
    } catch (err) {
      console.error(`quorvel: resize handler of ${c.id} failed:`, err);
    }
  }

  async function fillFrames(form) {
    const frames = [];
    forEachControl(form, (c) => { if (c.kind === 'htmlframe' && c.props.html != null) frames.push(c); });
    for (const c of frames) await setFrameHtml(c, c.props.html);
  }

  // The markup goes in whole first, so scripts find the elements around them; then each
  // script element is replaced by a fresh one, which the browser runs in the page's
  // global scope. A script with a src is waited for, so the order holds.
  async function setFrameHtml(c, html) {
    const template = document.createElement('template');
    template.innerHTML = html == null ? '' : String(html);
    c.el.replaceChildren(template.content);
    for (const old of Array.from(c.el.querySelectorAll('script'))) {
      if (!old.isConnected) continue;
      const script = document.createElement('script');
      for (const attr of Array.from(old.attributes)) script.setAttribute(attr.name, attr.value);
      script.textContent = old.textContent;
      if (script.src) {
        script.async = false;
        const loaded = new Promise((resolve) => {
          script.addEventListener('load', resolve);
          script.addEventListener('error', resolve);
        });
        old.replaceWith(script);
        await loaded;
      } else {
        old.replaceWith(script);
      }
    }
    c.htmlSet = true;
    reportFrameSize(c, true);
  }

  // ---- message boxes -------------------------------------------------------------------

  function showMessageBox(text, isError) {
    const mask = el('div', 'q-mask');
    const box = el('div', isError ? 'q-dialog q-msgbox q-msgbox-error' : 'q-dialog q-msgbox');
    box.setAttribute('role', isError ? 'alertdialog' : 'dialog');
    const title = textEl('div', 'q-dialog-title', isError ? 'Error' : (document.title || ''));
    const body = textEl('div', 'q-msgbox-text', text == null ? '' : String(text));
    const ok = textEl('button', 'q-dialog-button', 'OK');
    ok.type = 'button';
    ok.addEventListener('click', () => popLayer(mask, box));
    const buttons = el('div', 'q-dialog-buttons');
    buttons.appendChild(ok);
    box.append(title, body, buttons);
    pushLayer(mask, box);
    placeDialog(box);
    ok.focus();
  }

  function placeDialog(box) {
    const r = box.getBoundingClientRect();
    box.style.left = px(Math.max(0, (window.innerWidth - r.width) / 2));
    box.style.top = px(Math.max(0, (window.innerHeight - r.height) / 3));
  }

  // ---- upload --------------------------------------------------------------------------

  function openUploadDialog(change) {
    const t = Object.assign({
      title: 'Upload', browse: 'Browse...', upload: 'Upload', cancel: 'Cancel',
      uploading: 'Uploading...', pleaseWait: 'Please Wait', processing: 'Processing...',
      uploadError: 'Upload Error', noFile: 'Please Select a File',
    }, change.texts || {});
    const limit = Number(change.limit) || 0;
    const mask = el('div', 'q-mask');
    const box = el('div', 'q-dialog q-upload-dialog');
    box.setAttribute('role', 'dialog');
    box.dataset.upload = change.id;
    const title = textEl('div', 'q-dialog-title', t.title);
    const input = el('input', 'q-upload-input');
    input.type = 'file';
    const browse = textEl('button', 'q-dialog-button q-upload-browse', t.browse);
    browse.type = 'button';
    const fileName = el('span', 'q-upload-file');
    const status = el('div', 'q-upload-status');
    const bar = el('div', 'q-progress');
    const fill = el('div', 'q-progress-fill');
    bar.appendChild(fill);
    bar.style.display = 'none';
    const upload = textEl('button', 'q-dialog-button q-upload-send', t.upload);
    upload.type = 'button';
    const cancel = textEl('button', 'q-dialog-button q-upload-cancel', t.cancel);
    cancel.type = 'button';
    const picker = el('div', 'q-upload-picker');
    picker.append(browse, fileName, input);
    const buttons = el('div', 'q-dialog-buttons');
    buttons.append(upload, cancel);
    box.append(title, picker, bar, status, buttons);

    const setStatus = (line, detail, isError) => {
      status.replaceChildren();
      if (line) status.appendChild(textEl('div', 'q-upload-line', line));
      if (detail) status.appendChild(textEl('div', 'q-upload-detail', detail));
      status.classList.toggle('q-upload-error', !!isError);
    };
    const close = () => popLayer(mask, box);
    browse.addEventListener('click', () => input.click());
    input.addEventListener('change', () => {
      fileName.textContent = input.files.length ? input.files[0].name : '';
      setStatus('', '', false);
    });
    cancel.addEventListener('click', close);
    upload.addEventListener('click', () => {
      const file = input.files[0];
      if (!file) return setStatus(t.noFile, '', true);
      if (limit > 0 && file.size > limit) return setStatus(t.uploadError, '', true);
      upload.disabled = browse.disabled = cancel.disabled = true;
      bar.style.display = '';
      fill.style.width = '0%';
      setStatus(t.uploading, t.pleaseWait, false);
      const steps = {
        progress(fraction) { fill.style.width = `${Math.round(fraction * 100)}%`; },
        sent() { fill.style.width = '100%'; setStatus(t.processing, '', false); },
        failed(detail) {
          upload.disabled = browse.disabled = cancel.disabled = false;
          bar.style.display = 'none';
          setStatus(t.uploadError, detail, true);
        },
        done: close,
      };
      queue.push({ kind: 'upload', run: () => sendUpload(change.id, file, steps) });
      pump();
      return null;
    });
    pushLayer(mask, box);
    placeDialog(box);
  }

  function sendUpload(control, file, steps) {
    const mySeq = ++seq;
    lastRequestAt = Date.now();
    activitySinceRequest = false;
    const query = new URLSearchParams({ session: sessionId, seq: String(mySeq), control, name: file.name });
    return new Promise((resolve) => {
      const xhr = new XMLHttpRequest();
      xhr.open('POST', `/api/upload?${query}`);
      xhr.setRequestHeader('Content-Type', 'application/octet-stream');
      xhr.upload.addEventListener('progress', (e) => {
        if (e.lengthComputable && e.total) steps.progress(e.loaded / e.total);
      });
      xhr.upload.addEventListener('load', () => steps.sent());
      xhr.addEventListener('load', async () => {
        let answer = null;
        try { answer = JSON.parse(xhr.responseText); } catch (err) { answer = null; }
        if (answer && answer.invalid !== undefined) {
          replaceApplication(answer.invalid);
        } else if (xhr.status >= 200 && xhr.status < 300 && answer && answer.uploadError === undefined) {
          steps.done();
          await applyChanges(answer.changes || []);
        } else {
          steps.failed(answer && answer.uploadError ? String(answer.uploadError) : '');
        }
        resolve();
      });
      xhr.addEventListener('error', () => { steps.failed(''); resolve(); });
      xhr.addEventListener('abort', () => { steps.failed(''); resolve(); });
      xhr.send(file);
    });
  }

  // ---- user events ---------------------------------------------------------------------

  // Whether the user may act on the control: it and its parents visible and enabled.
  function isInteractive(c) {
    for (let k = c; k && k.kind !== 'form'; k = k.parent) {
      if (k.props.visible === false || k.props.enabled === false) return false;
    }
    return true;
  }

  // A control takes clicks only when the server says it has a click handler.
  function takesClicks(c) {
    return !!c.props.onClick;
  }

  function clickControl(c) {
    if (!takesClicks(c) || !isInteractive(c)) return;
    sendEvent({ id: c.id, name: 'click', params: {} });
  }

  function controlFromNode(node) {
    const owner = node instanceof Element ? node.closest('[data-control]') : null;
    return owner ? controls.get(owner.dataset.control) : null;
  }

  function installListeners() {
    root.addEventListener('click', (e) => {
      const c = controlFromNode(e.target);
      if (c && c.kind !== 'htmlframe' && !(c.kind === 'pagecontrol' && e.target.closest('.q-tab'))) {
        clickControl(c);
      }
    });
    const noteActivity = () => { activitySinceRequest = true; };
    for (const type of ['keydown', 'mousedown', 'mousemove', 'wheel', 'touchstart']) {
      document.addEventListener(type, noteActivity, { capture: true, passive: true });
    }
    setInterval(() => {
      if (stopped || !sessionId || !activitySinceRequest) return;
      if (Date.now() - lastRequestAt >= activityInterval && !busy && !queue.length) {
        sendEvent({ name: 'activity', params: {} });
      }
    }, Math.min(5000, Math.max(100, activityInterval / 4)));
    window.addEventListener('resize', onWindowResize);
    document.addEventListener('contextmenu', (e) => {
      if (suppressContextMenu) e.preventDefault();
    });
  }

  function onWindowResize() {
    if (stopped) return;
    for (const form of forms.values()) layoutForm(form);
    for (const l of layers) if (!controls.has(l.box.dataset.form || '')) placeDialog(l.box);
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      if (!mainForm || stopped) return;
      sendEvent({
        id: mainForm.name, name: 'screenresize',
        params: { width: window.innerWidth, height: window.innerHeight },
      });
    }, screenResizeDelayMs);
  }

  // ---- helpers -------------------------------------------------------------------------

  function el(tag, className) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    return node;
  }

  function textEl(tag, className, text) {
    const node = el(tag, className);
    node.textContent = text;
    return node;
  }

  function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  // ---- what page scripts call ----------------------------------------------------------

  // ajaxRequest(CropForm.cropFrame, "cropData", ["x=1", "y=2"]) raises the frame's Ajax
  // event on the server with those parameters.
  window.ajaxRequest = function ajaxRequest(control, eventName, params) {
    const id = typeof control === 'string' ? control : control && control.id;
    if (!id) throw new Error('ajaxRequest: no control');
    const values = Array.isArray(params) ? params.map((v) => String(v)) : [];
    sendEvent({ id, name: 'ajax', params: { event: String(eventName), values } });
  };

  // Raw access for diagnostics and tests: sends an event exactly as given, without the
  // checks the page makes before a user's click.
  window.Quorvel = {
    sendEvent(id, name, params) { sendEvent({ id, name, params: params || {} }); },
    get session() { return sessionId; },
    get seq() { return seq; },
    get idle() { return !busy && !queue.length; },
  };

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot);
  else boot();
})();
