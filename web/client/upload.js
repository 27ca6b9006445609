// The upload dialog of an upload control: choose a file, send it with a progress bar,
// then apply the answer. Its texts are the ones the server sends with the change.
import { field, uploadText as u, uploadUrl } from './wire.js';
import { state } from './state.js';
import { el, textEl } from './dom.js';
import { pushLayer, popLayer, placeDialog } from './windows.js';
import { nextSeq, queueUpload, replaceApplication, applyAnswerChanges } from './transport.js';

export function openUploadDialog(control, texts, limitBytes) {
  const t = texts || {};
  const limit = Number(limitBytes) || 0;
  const mask = el('div', 'q-mask');
  const box = el('div', 'q-dialog q-upload-dialog');
  box.setAttribute('role', 'dialog');
  box.dataset.upload = control;
  const title = textEl('div', 'q-dialog-title', t[u.title]);
  const input = el('input', 'q-upload-input');
  input.type = 'file';
  const browse = button('q-upload-browse', t[u.browse]);
  const fileName = el('span', 'q-upload-file');
  const status = el('div', 'q-upload-status');
  const bar = el('div', 'q-progress');
  const fill = el('div', 'q-progress-fill');
  bar.appendChild(fill);
  bar.style.display = 'none';
  const upload = button('q-upload-send', t[u.upload]);
  const cancel = button('q-upload-cancel', t[u.cancel]);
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
    if (!file) return setStatus(t[u.noFile], '', true);
    if (limit > 0 && file.size > limit) return setStatus(t[u.uploadError], '', true);
    upload.disabled = browse.disabled = cancel.disabled = true;
    bar.style.display = '';
    fill.style.width = '0%';
    setStatus(t[u.uploading], t[u.pleaseWait], false);
    const steps = {
      progress(fraction) { fill.style.width = `${Math.round(fraction * 100)}%`; },
      sent() { fill.style.width = '100%'; setStatus(t[u.processing], '', false); },
      failed(detail) {
        upload.disabled = browse.disabled = cancel.disabled = false;
        bar.style.display = 'none';
        setStatus(t[u.uploadError], detail, true);
      },
      done: close,
    };
    queueUpload(() => sendUpload(control, file, steps));
    return null;
  });
  pushLayer(mask, box);
  placeDialog(box);
}

function button(className, text) {
  const node = textEl('button', `q-dialog-button ${className}`, text);
  node.type = 'button';
  return node;
}

function sendUpload(control, file, steps) {
  const url = uploadUrl(state.sessionId, nextSeq(), control, file.name);
  return new Promise((resolve) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', url);
    xhr.setRequestHeader('Content-Type', 'application/octet-stream');
    xhr.upload.addEventListener('progress', (e) => {
      if (e.lengthComputable && e.total) steps.progress(e.loaded / e.total);
    });
    xhr.upload.addEventListener('load', () => steps.sent());
    xhr.addEventListener('load', async () => {
      let answer = null;
      try { answer = JSON.parse(xhr.responseText); } catch (err) { answer = null; }
      if (answer && answer[field.invalid] !== undefined) {
        replaceApplication(answer[field.invalid]);
      } else if (xhr.status >= 200 && xhr.status < 300 && answer && answer[field.uploadError] === undefined) {
        steps.done();
        await applyAnswerChanges(answer[field.changes] || []);
      } else {
        steps.failed(answer && answer[field.uploadError] ? String(answer[field.uploadError]) : '');
      }
      resolve();
    });
    xhr.addEventListener('error', () => { steps.failed(''); resolve(); });
    xhr.addEventListener('abort', () => { steps.failed(''); resolve(); });
    xhr.send(file);
  });
}
