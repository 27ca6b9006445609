#!/usr/bin/env node
// Draws the pictures that ship with the demo site (logos, the crop tool's
// placeholder, five front pictures with their 480x270 front images) on a
// canvas in headless Chromium and writes them into files/images/.
//
//   node scripts/make-demo-images.mjs [output folder]
//
// The drawings are seeded, so running it again gives the same pictures
// (up to the JPEG encoder of the Chromium in use). Every JPEG is kept under
// the byte budget by lowering its quality step by step.

import { createRequire } from 'node:module';
import { mkdirSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const outDir = path.resolve(process.argv[2] || path.join(root, 'files', 'images'));
const jpegBudget = 95 * 1024;

// playwright-core is a dependency of the browser tests; take it from there.
const requireFromTests = createRequire(path.join(root, 'tests', 'browser', 'package.json'));
const playwright = await import(pathToFileURL(requireFromTests.resolve('playwright-core')).href);
const chromium = playwright.chromium || playwright.default.chromium;

const profile = mkdtempSync(path.join(tmpdir(), 'quorvel-images-'));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><html><body></body></html>');
  await page.addScriptTag({ content: drawingCode() });

  const pictures = [
    { name: 'logo80.png', scene: 'logo', w: 300, h: 64, type: 'png' },
    { name: 'logo50.png', scene: 'logo', w: 190, h: 40, type: 'png' },
    { name: 'upload.png', scene: 'upload', w: 600, h: 338, type: 'png' },
  ];
  const scenes = ['skyline', 'markets', 'nightTram', 'chess', 'footbridge'];
  scenes.forEach((scene, i) => {
    pictures.push({ name: `demo${i + 1}.jpg`, scene, w: 1600, h: 1000, type: 'jpeg' });
    pictures.push({ name: `demo${i + 1}_480x270.jpg`, scene, w: 480, h: 270, type: 'jpeg', front: true });
  });

  mkdirSync(outDir, { recursive: true });
  for (const p of pictures) {
    let quality = 0.88;
    let bytes;
    for (;;) {
      const dataUrl = await page.evaluate((args) => window.renderPicture(args), { ...p, quality });
      bytes = Buffer.from(dataUrl.slice(dataUrl.indexOf(',') + 1), 'base64');
      if (p.type !== 'jpeg' || bytes.length <= jpegBudget || quality <= 0.5) break;
      quality -= 0.04;
    }
    writeFileSync(path.join(outDir, p.name), bytes);
    console.log(`${p.name.padEnd(22)} ${p.w}x${p.h} ${(bytes.length / 1024).toFixed(1)} KB` +
      (p.type === 'jpeg' ? ` q=${quality.toFixed(2)}` : ''));
  }
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}

// Everything below runs inside the page.
function drawingCode() {
  return String.raw`
(function () {
  function rng(seed) {
    return function () {
      seed |= 0; seed = (seed + 0x6D2B79F5) | 0;
      var t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }
  function vgrad(ctx, y0, y1, stops) {
    var g = ctx.createLinearGradient(0, y0, 0, y1);
    stops.forEach(function (s) { g.addColorStop(s[0], s[1]); });
    return g;
  }
  function glow(ctx, x, y, r, colour, alpha) {
    var g = ctx.createRadialGradient(x, y, 0, x, y, r);
    g.addColorStop(0, colour.replace('A', alpha));
    g.addColorStop(1, colour.replace('A', 0));
    ctx.fillStyle = g;
    ctx.fillRect(x - r, y - r, 2 * r, 2 * r);
  }
  function vignette(ctx, w, h, strength) {
    var g = ctx.createRadialGradient(w / 2, h / 2, Math.min(w, h) * 0.35, w / 2, h / 2, Math.max(w, h) * 0.75);
    g.addColorStop(0, 'rgba(0,0,0,0)');
    g.addColorStop(1, 'rgba(0,0,0,' + strength + ')');
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, w, h);
  }

  // ---- scenes, all drawn on a 1600 x 1000 canvas -------------------------

  function skyline(ctx, W, H) {
    var r = rng(11), horizon = 720;
    ctx.fillStyle = vgrad(ctx, 0, horizon, [[0, '#0a1630'], [0.45, '#33285a'], [0.78, '#c4625a'], [1, '#ffb46b']]);
    ctx.fillRect(0, 0, W, horizon);
    for (var s = 0; s < 140; s++) {
      ctx.fillStyle = 'rgba(255,255,255,' + (0.2 + r() * 0.6) * (1 - s / 160) + ')';
      ctx.fillRect(r() * W, r() * horizon * 0.45, 1.6, 1.6);
    }
    glow(ctx, 1130, 650, 420, 'rgba(255,190,120,A)', 0.55);
    ctx.fillStyle = '#ffd9a0';
    ctx.beginPath(); ctx.arc(1130, 660, 70, 0, Math.PI * 2); ctx.fill();

    function layer(colour, minH, maxH, minW, maxW, windows, seed) {
      var lr = rng(seed), x = -20, blocks = [];
      while (x < W + 20) {
        var bw = minW + lr() * (maxW - minW), bh = minH + lr() * (maxH - minH);
        blocks.push([x, bw, bh, lr()]);
        x += bw + lr() * 6;
      }
      blocks.forEach(function (b) {
        var top = horizon - b[2];
        ctx.fillStyle = colour;
        ctx.fillRect(b[0], top, b[1], b[2]);
        if (b[3] > 0.8) { ctx.fillRect(b[0] + b[1] / 2 - 2, top - 60, 4, 60); }
        else if (b[3] > 0.6) {
          ctx.beginPath(); ctx.moveTo(b[0], top); ctx.lineTo(b[0] + b[1] / 2, top - b[1] * 0.4);
          ctx.lineTo(b[0] + b[1], top); ctx.fill();
        }
        if (!windows) return;
        for (var wy = top + 14; wy < horizon - 10; wy += 16) {
          for (var wx = b[0] + 8; wx < b[0] + b[1] - 10; wx += 13) {
            var lit = lr();
            if (lit > 0.55) {
              ctx.fillStyle = 'rgba(255,' + (200 + Math.floor(lr() * 40)) + ',120,' + (0.35 + lit * 0.5) + ')';
              ctx.fillRect(wx, wy, 6, 8);
            }
          }
        }
      });
    }
    layer('rgba(60,45,90,0.75)', 120, 330, 50, 120, false, 3);
    layer('#1d1733', 80, 260, 60, 150, true, 5);
    layer('#0f0c1c', 40, 150, 80, 200, true, 9);
    suspensionBridge(ctx, W, horizon);

    ctx.fillStyle = vgrad(ctx, horizon, H, [[0, '#2a2140'], [1, '#07060d']]);
    ctx.fillRect(0, horizon, W, H - horizon);
    ctx.save();
    ctx.globalAlpha = 0.35;
    ctx.translate(0, 2 * horizon);
    ctx.scale(1, -1);
    ctx.drawImage(ctx.canvas, 0, horizon - 280, W, 280, 0, horizon - 280, W, 280);
    ctx.restore();
    for (var k = 0; k < 260; k++) {
      var y = horizon + 6 + r() * (H - horizon);
      var x = 1130 + (r() - 0.5) * (160 + (y - horizon) * 0.9);
      ctx.fillStyle = 'rgba(255,200,140,' + (0.15 + r() * 0.35) + ')';
      ctx.fillRect(x, y, 20 + r() * 70, 2);
    }
    vignette(ctx, W, H, 0.45);
  }

  function markets(ctx, W, H) {
    var r = rng(21);
    ctx.fillStyle = vgrad(ctx, 0, H, [[0, '#0d1726'], [1, '#05080f']]);
    ctx.fillRect(0, 0, W, H);
    glow(ctx, 1200, 250, 700, 'rgba(40,120,255,A)', 0.18);
    ctx.strokeStyle = 'rgba(140,170,220,0.10)';
    ctx.lineWidth = 1;
    for (var gx = 0; gx <= W; gx += 80) { ctx.beginPath(); ctx.moveTo(gx + 0.5, 0); ctx.lineTo(gx + 0.5, H); ctx.stroke(); }
    for (var gy = 0; gy <= H; gy += 80) { ctx.beginPath(); ctx.moveTo(0, gy + 0.5); ctx.lineTo(W, gy + 0.5); ctx.stroke(); }

    var n = 64, step = (W - 160) / n, price = 620, candles = [];
    for (var i = 0; i < n; i++) {
      var trend = i < 40 ? -2.5 : 4.5;
      var open = price, close = price - trend * 4 - (r() - 0.5) * 60;
      var high = Math.min(open, close) - r() * 30, low = Math.max(open, close) + r() * 30;
      candles.push([open, close, high, low]);
      price = close;
    }
    ctx.beginPath();
    ctx.moveTo(40, H);
    candles.forEach(function (c, i) { ctx.lineTo(40 + i * step + step / 2, c[1]); });
    ctx.lineTo(40 + (n - 1) * step + step / 2, H);
    ctx.closePath();
    ctx.fillStyle = vgrad(ctx, 200, H, [[0, 'rgba(46,204,140,0.35)'], [1, 'rgba(46,204,140,0)']]);
    ctx.fill();
    candles.forEach(function (c, i) {
      var x = 40 + i * step, up = c[1] < c[0];
      ctx.strokeStyle = ctx.fillStyle = up ? '#2ecc8c' : '#ff4d5e';
      ctx.lineWidth = 2;
      ctx.beginPath(); ctx.moveTo(x + step / 2, c[2]); ctx.lineTo(x + step / 2, c[3]); ctx.stroke();
      ctx.fillRect(x + 3, Math.min(c[0], c[1]), step - 6, Math.max(3, Math.abs(c[1] - c[0])));
    });
    ctx.beginPath();
    candles.forEach(function (c, i) {
      var from = Math.max(0, i - 7), sum = 0;
      for (var j = from; j <= i; j++) sum += candles[j][1];
      var y = sum / (i - from + 1), x = 40 + i * step + step / 2;
      if (i) ctx.lineTo(x, y); else ctx.moveTo(x, y);
    });
    ctx.strokeStyle = '#ffc34d'; ctx.lineWidth = 4; ctx.stroke();

    ctx.fillStyle = 'rgba(255,255,255,0.08)';
    ctx.font = 'bold 260px "Liberation Sans", Arial, sans-serif';
    ctx.fillText('+2.4%', 80, 330);
    ctx.fillStyle = 'rgba(200,215,240,0.55)';
    ctx.font = '26px "Liberation Mono", monospace';
    for (var t = 0; t < 10; t++) ctx.fillText((4200 + t * 35).toFixed(0), W - 110, H - 60 - t * 92);
    for (var b = 0; b < n; b++) {
      var v = 40 + r() * 110;
      ctx.fillStyle = candles[b][1] < candles[b][0] ? 'rgba(46,204,140,0.35)' : 'rgba(255,77,94,0.35)';
      ctx.fillRect(40 + b * step + 3, H - v, step - 6, v);
    }
    vignette(ctx, W, H, 0.5);
  }

  function mountains(ctx, W, H) {
    var r = rng(31), lake = 780;
    ctx.fillStyle = vgrad(ctx, 0, lake, [[0, '#4d7fb8'], [0.55, '#a9c4dc'], [0.85, '#f6d6b0'], [1, '#f9c98f']]);
    ctx.fillRect(0, 0, W, lake);
    glow(ctx, 420, 560, 380, 'rgba(255,236,200,A)', 0.7);

    function ridge(base, amp, rough, seed, colour, snow) {
      var lr = rng(seed), pts = [], phase = [lr() * 6, lr() * 6, lr() * 6];
      for (var x = 0; x <= W; x += 8) {
        var y = base - amp * (0.55 * Math.sin(x / 260 + phase[0]) + 0.3 * Math.sin(x / 97 + phase[1]) +
          0.15 * Math.sin(x / 41 + phase[2])) - (lr() - 0.5) * rough;
        pts.push([x, y]);
      }
      ctx.beginPath();
      ctx.moveTo(0, lake);
      pts.forEach(function (p) { ctx.lineTo(p[0], p[1]); });
      ctx.lineTo(W, lake);
      ctx.closePath();
      ctx.fillStyle = colour;
      ctx.fill();
      if (snow) {
        ctx.save();
        ctx.clip();
        var top = Math.min.apply(null, pts.map(function (p) { return p[1]; }));
        ctx.fillStyle = vgrad(ctx, top, top + amp * 0.7, [[0, 'rgba(255,255,255,0.95)'], [0.5, 'rgba(240,246,255,0.55)'], [1, 'rgba(255,255,255,0)']]);
        ctx.fillRect(0, top, W, amp * 0.7);
        ctx.restore();
      }
      return pts;
    }
    ridge(470, 230, 10, 4, '#8aa3c4', true);
    ridge(580, 150, 8, 8, '#5f7ea6', false);
    ridge(660, 110, 6, 12, '#3e5a7d', false);
    ridge(730, 70, 4, 14, '#24384f', false);

    ctx.fillStyle = vgrad(ctx, lake, H, [[0, '#5d7fa3'], [1, '#182636']]);
    ctx.fillRect(0, lake, W, H - lake);
    ctx.save();
    ctx.globalAlpha = 0.4;
    ctx.translate(0, 2 * lake);
    ctx.scale(1, -1);
    ctx.drawImage(ctx.canvas, 0, lake - 220, W, 220, 0, lake - 220, W, 220);
    ctx.restore();
    for (var k = 0; k < 120; k++) {
      ctx.fillStyle = 'rgba(255,255,255,' + (0.05 + r() * 0.12) + ')';
      ctx.fillRect(r() * W, lake + r() * (H - lake), 30 + r() * 120, 2);
    }
    ctx.fillStyle = '#0f1a12';
    for (var t = 0; t < 70; t++) {
      var tx = r() * W, th = 40 + r() * 90, tw = th * 0.32, base = lake + 4;
      if (tx > 500 && tx < 1100 && r() > 0.3) continue;
      ctx.beginPath(); ctx.moveTo(tx, base - th); ctx.lineTo(tx - tw, base); ctx.lineTo(tx + tw, base); ctx.fill();
    }
    ctx.fillRect(0, lake, W, 6);
    vignette(ctx, W, H, 0.3);
  }

  // ---- logos and placeholder ---------------------------------------------

  function logo(ctx, W, H) {
    // A red plate with a white wordmark reads on a light or a dark header alike.
    var radius = Math.round(H * 0.1);
    ctx.fillStyle = vgrad(ctx, 0, H, [[0, '#b30f14'], [1, '#8e0509']]);
    ctx.beginPath();
    ctx.roundRect(0, 0, W, H, radius);
    ctx.fill();
    ctx.fillStyle = '#ffffff';
    ctx.textBaseline = 'alphabetic';
    var small = Math.round(H * 0.22);
    var the = 'The';
    var big = Math.round(H * 0.5);
    ctx.font = 'bold ' + big + 'px "P052", "DejaVu Serif", Georgia, serif';
    var word = 'Lentra Courier';
    var wordW = ctx.measureText(word).width;
    var maxW = W - H * 0.5;
    if (wordW > maxW) { big = Math.floor(big * maxW / wordW); ctx.font = 'bold ' + big + 'px "P052", "DejaVu Serif", Georgia, serif'; wordW = ctx.measureText(word).width; }
    var left = (W - wordW) / 2;
    ctx.fillText(word, left, H * 0.76);
    ctx.font = 'italic ' + small + 'px "P052", "DejaVu Serif", Georgia, serif';
    ctx.fillStyle = 'rgba(255,255,255,0.85)';
    ctx.fillText(the, left + 1, H * 0.3);
  }

  function upload(ctx, W, H) {
    ctx.fillStyle = vgrad(ctx, 0, H, [[0, '#eceef1'], [1, '#dfe2e6']]);
    ctx.fillRect(0, 0, W, H);
    ctx.setLineDash([10, 8]);
    ctx.strokeStyle = '#a9afb8';
    ctx.lineWidth = 2;
    ctx.beginPath(); ctx.roundRect(16, 16, W - 32, H - 32, 12); ctx.stroke();
    ctx.setLineDash([]);
    var cx = W / 2, cy = H / 2 - 30;
    ctx.fillStyle = '#c4c9d0';
    ctx.beginPath(); ctx.arc(cx, cy, 48, 0, Math.PI * 2); ctx.fill();
    ctx.strokeStyle = '#6b7380';
    ctx.lineWidth = 6;
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    ctx.beginPath();
    ctx.moveTo(cx, cy + 22); ctx.lineTo(cx, cy - 22);
    ctx.moveTo(cx - 17, cy - 6); ctx.lineTo(cx, cy - 23); ctx.lineTo(cx + 17, cy - 6);
    ctx.stroke();
    ctx.fillStyle = '#4b525c';
    ctx.textAlign = 'center';
    ctx.font = '600 26px "Liberation Sans", Arial, sans-serif';
    ctx.fillText('Upload an image', cx, cy + 92);
    ctx.fillStyle = '#7d8591';
    ctx.font = '16px "Liberation Sans", Arial, sans-serif';
    ctx.fillText('JPEG or PNG', cx, cy + 120);
  }


  function suspensionBridge(ctx, W, horizon) {
    var deck = horizon - 34, towers = [330, 1270], top = horizon - 330;
    ctx.strokeStyle = ctx.fillStyle = '#0a0814';
    towers.forEach(function (x) {
      ctx.fillRect(x - 14, top, 10, horizon - top);
      ctx.fillRect(x + 4, top, 10, horizon - top);
      ctx.fillRect(x - 14, top + 40, 28, 8);
      ctx.fillRect(x - 14, deck - 60, 28, 8);
    });
    ctx.fillRect(0, deck, W, 12);
    ctx.lineWidth = 3;
    function cable(x0, y0, x1, y1, sag) {
      ctx.beginPath(); ctx.moveTo(x0, y0); ctx.quadraticCurveTo((x0 + x1) / 2, sag, x1, y1); ctx.stroke();
      for (var x = x0 + 24; x < x1; x += 24) {
        var t = (x - x0) / (x1 - x0), y = (1 - t) * (1 - t) * y0 + 2 * (1 - t) * t * sag + t * t * y1;
        ctx.lineWidth = 1.2; ctx.beginPath(); ctx.moveTo(x, y); ctx.lineTo(x, deck); ctx.stroke();
      }
      ctx.lineWidth = 3;
    }
    cable(-200, deck - 20, towers[0], top + 4, deck + 60);
    cable(towers[0], top + 4, towers[1], top + 4, deck + 120);
    cable(towers[1], top + 4, W + 200, deck - 20, deck + 60);
    for (var l = 12; l < W; l += 44) {
      glow(ctx, l, deck + 4, 10, 'rgba(255,214,150,A)', 0.9);
    }
    [[towers[0], top], [towers[1], top]].forEach(function (t) { glow(ctx, t[0], t[1] - 4, 14, 'rgba(255,60,60,A)', 0.9); });
  }

  function nightTram(ctx, W, H) {
    var r = rng(61), street = 780;
    ctx.fillStyle = vgrad(ctx, 0, street, [[0, '#070b1e'], [0.6, '#1c1f47'], [1, '#45306a']]);
    ctx.fillRect(0, 0, W, street);
    for (var b = 0, x = -30; x < W; b++) {
      var bw = 120 + r() * 180, bh = 260 + r() * 330, top = street - 40 - bh;
      ctx.fillStyle = ['#14162e', '#191b38', '#10122a'][b % 3];
      ctx.fillRect(x, top, bw, bh + 40);
      for (var wy = top + 20; wy < street - 90; wy += 34) {
        for (var wx = x + 14; wx < x + bw - 24; wx += 30) {
          if (r() > 0.5) {
            ctx.fillStyle = 'rgba(255,' + (190 + Math.floor(r() * 50)) + ',120,' + (0.35 + r() * 0.5) + ')';
            ctx.fillRect(wx, wy, 14, 20);
          }
        }
      }
      x += bw + 4;
    }
    // street, rails and the overhead wire
    ctx.fillStyle = vgrad(ctx, street - 40, H, [[0, '#24222f'], [1, '#0c0b12']]);
    ctx.fillRect(0, street - 40, W, H - street + 40);
    ctx.strokeStyle = 'rgba(200,200,220,0.55)';
    ctx.lineWidth = 3;
    [street + 10, street + 34, street + 120, street + 170].forEach(function (y) {
      ctx.beginPath(); ctx.moveTo(0, y); ctx.lineTo(W, y); ctx.stroke();
    });
    ctx.strokeStyle = 'rgba(30,30,40,0.9)';
    ctx.lineWidth = 2;
    ctx.beginPath(); ctx.moveTo(0, 330); ctx.lineTo(W, 318); ctx.stroke();
    [60, 1500].forEach(function (px) {
      ctx.fillStyle = '#101018'; ctx.fillRect(px, 300, 10, street - 290);
      ctx.fillRect(px - 30, 300, 70, 6);
      glow(ctx, px + 40, 330, 140, 'rgba(255,200,120,A)', 0.5);
      ctx.fillStyle = '#ffe3a8'; ctx.beginPath(); ctx.arc(px + 40, 316, 10, 0, Math.PI * 2); ctx.fill();
    });

    // the tram
    var tx = 230, ty = 470, tw = 1060, th = 300;
    ctx.strokeStyle = '#1a1a22'; ctx.lineWidth = 4;
    ctx.beginPath(); ctx.moveTo(tx + 420, ty); ctx.lineTo(tx + 520, 380); ctx.lineTo(tx + 600, 326); ctx.stroke();
    ctx.fillStyle = vgrad(ctx, ty, ty + th, [[0, '#f5c542'], [0.55, '#e0a91f'], [1, '#9b6f10']]);
    ctx.beginPath(); ctx.roundRect(tx, ty, tw, th, [60, 22, 22, 60]); ctx.fill();
    ctx.fillStyle = '#b3121b';
    ctx.fillRect(tx, ty + 186, tw, 26);
    ctx.fillStyle = '#2a2a33';
    ctx.fillRect(tx + 10, ty + th - 34, tw - 20, 34);
    for (var i = 0; i < 7; i++) {
      var wx2 = tx + 110 + i * 128;
      ctx.fillStyle = vgrad(ctx, ty + 40, ty + 160, [[0, '#fff1c7'], [1, '#ffd27a']]);
      ctx.beginPath(); ctx.roundRect(wx2, ty + 42, 100, 118, 10); ctx.fill();
      ctx.fillStyle = 'rgba(60,40,30,0.55)';
      if (r() > 0.35) { ctx.beginPath(); ctx.arc(wx2 + 30 + r() * 40, ty + 104, 16, 0, Math.PI * 2); ctx.fill(); ctx.fillRect(wx2 + 14 + r() * 40, ty + 122, 40, 40); }
    }
    ctx.fillStyle = vgrad(ctx, ty + 40, ty + 160, [[0, '#cfe3ff'], [1, '#8fb3e0']]);
    ctx.beginPath(); ctx.roundRect(tx + 18, ty + 42, 70, 118, [40, 8, 8, 10]); ctx.fill();
    ctx.fillStyle = '#101018';
    ctx.fillRect(tx + 140, ty + 8, 220, 26);
    ctx.fillStyle = '#ffb23a';
    ctx.font = 'bold 22px "Liberation Mono", monospace';
    ctx.fillText('N4  HARBOUR', tx + 150, ty + 29);
    glow(ctx, tx + 20, ty + 240, 160, 'rgba(255,245,210,A)', 0.8);
    ctx.fillStyle = '#fffbe8'; ctx.beginPath(); ctx.arc(tx + 24, ty + 240, 12, 0, Math.PI * 2); ctx.fill();
    ctx.fillStyle = '#111';
    [tx + 120, tx + 250, tx + tw - 250, tx + tw - 120].forEach(function (wx3) {
      ctx.beginPath(); ctx.arc(wx3, ty + th, 26, Math.PI, 0); ctx.fill();
    });
    // wet street reflections
    ctx.save();
    ctx.globalAlpha = 0.22;
    ctx.translate(0, 2 * (ty + th + 8));
    ctx.scale(1, -1);
    ctx.drawImage(ctx.canvas, tx, ty + 40, tw, th - 40, tx, ty + 40, tw, th - 40);
    ctx.restore();
    vignette(ctx, W, H, 0.5);
  }

  function chess(ctx, W, H) {
    var r = rng(71);
    ctx.fillStyle = vgrad(ctx, 0, H, [[0, '#1a120c'], [1, '#3a2616']]);
    ctx.fillRect(0, 0, W, H);
    glow(ctx, 1050, 220, 700, 'rgba(255,210,150,A)', 0.25);
    // the board in perspective: rows get deeper towards the viewer
    var far = 360, near = 1060, topY = 330, bottomY = 1120, cx = 800;
    function point(u, v) {
      var y = topY + (bottomY - topY) * Math.pow(v, 1.35);
      var half = (far + (near - far) * v) / 2 * 1.45;
      return [cx - half + 2 * half * u, y];
    }
    for (var row = 0; row < 8; row++) for (var col = 0; col < 8; col++) {
      var a = point(col / 8, row / 8), b = point((col + 1) / 8, row / 8), c = point((col + 1) / 8, (row + 1) / 8), d = point(col / 8, (row + 1) / 8);
      ctx.fillStyle = (row + col) % 2 ? '#6b4426' : '#e6cfa4';
      ctx.beginPath(); ctx.moveTo(a[0], a[1]); ctx.lineTo(b[0], b[1]); ctx.lineTo(c[0], c[1]); ctx.lineTo(d[0], d[1]); ctx.fill();
    }
    function piece(u, v, white, king) {
      var p = point(u, v), s = 0.55 + v * 0.9, x = p[0], y = p[1];
      var body = ctx.createLinearGradient(x - 50 * s, 0, x + 50 * s, 0);
      body.addColorStop(0, white ? '#fffaf0' : '#4a4a52');
      body.addColorStop(0.6, white ? '#e3dccb' : '#1d1d22');
      body.addColorStop(1, white ? '#b9b2a2' : '#0b0b0e');
      ctx.fillStyle = 'rgba(0,0,0,0.35)';
      ctx.beginPath(); ctx.ellipse(x + 18 * s, y + 4 * s, 62 * s, 16 * s, 0, 0, Math.PI * 2); ctx.fill();
      ctx.fillStyle = body;
      var h = (king ? 250 : 130) * s;
      ctx.beginPath(); ctx.ellipse(x, y - 8 * s, 56 * s, 16 * s, 0, 0, Math.PI * 2); ctx.fill();
      ctx.fillRect(x - 52 * s, y - 26 * s, 104 * s, 18 * s);
      ctx.beginPath();
      ctx.moveTo(x - 40 * s, y - 26 * s);
      ctx.quadraticCurveTo(x - 14 * s, y - h * 0.5, x - 16 * s, y - h + 40 * s);
      ctx.lineTo(x + 16 * s, y - h + 40 * s);
      ctx.quadraticCurveTo(x + 14 * s, y - h * 0.5, x + 40 * s, y - 26 * s);
      ctx.fill();
      ctx.beginPath(); ctx.ellipse(x, y - h + 40 * s, 30 * s, 9 * s, 0, 0, Math.PI * 2); ctx.fill();
      if (king) {
        ctx.fillRect(x - 22 * s, y - h - 10 * s, 44 * s, 50 * s);
        ctx.fillRect(x - 5 * s, y - h - 62 * s, 10 * s, 54 * s);
        ctx.fillRect(x - 20 * s, y - h - 46 * s, 40 * s, 10 * s);
      } else {
        ctx.beginPath(); ctx.arc(x, y - h + 12 * s, 34 * s, 0, Math.PI * 2); ctx.fill();
      }
    }
    piece(2.5 / 8, 1.5 / 8, false, true);
    piece(4.5 / 8, 2.5 / 8, false, false);
    piece(6.5 / 8, 3.5 / 8, false, false);
    piece(1.5 / 8, 4.5 / 8, true, false);
    piece(5.5 / 8, 5.5 / 8, true, true);
    piece(3.5 / 8, 6.5 / 8, true, false);
    // shallow depth of field: the far side of the board softens
    ctx.save();
    ctx.filter = 'blur(5px)';
    ctx.drawImage(ctx.canvas, 0, 0, W, 420, 0, 0, W, 420);
    ctx.restore();
    vignette(ctx, W, H, 0.6);
  }

  function footbridge(ctx, W, H) {
    mountains(ctx, W, H);
    // a slender footbridge over the gorge in the middle distance
    var x0 = 820, x1 = 1180, y = 640;
    ctx.fillStyle = '#1b2a3c';
    ctx.beginPath(); ctx.moveTo(700, 780); ctx.lineTo(760, 600); ctx.lineTo(x0, y); ctx.lineTo(840, 780); ctx.fill();
    ctx.beginPath(); ctx.moveTo(1150, 780); ctx.lineTo(x1, y); ctx.lineTo(1250, 590); ctx.lineTo(1320, 780); ctx.fill();
    ctx.strokeStyle = '#f0e6d2';
    ctx.lineWidth = 3;
    ctx.beginPath(); ctx.moveTo(x0, y); ctx.quadraticCurveTo((x0 + x1) / 2, y + 22, x1, y); ctx.stroke();
    ctx.lineWidth = 1.5;
    ctx.beginPath(); ctx.moveTo(x0, y - 16); ctx.quadraticCurveTo((x0 + x1) / 2, y + 6, x1, y - 16); ctx.stroke();
    for (var x = x0 + 15; x < x1; x += 15) {
      var t = (x - x0) / (x1 - x0), sag = 4 * t * (1 - t) * 11;
      ctx.beginPath(); ctx.moveTo(x, y + sag); ctx.lineTo(x, y - 16 + sag); ctx.stroke();
    }
  }

  var scenes = { skyline: skyline, markets: markets, nightTram: nightTram, chess: chess, footbridge: footbridge };

  window.renderPicture = function (p) {
    var canvas = document.createElement('canvas');
    if (p.scene === 'logo' || p.scene === 'upload') {
      canvas.width = p.w; canvas.height = p.h;
      (p.scene === 'logo' ? logo : upload)(canvas.getContext('2d'), p.w, p.h);
      return canvas.toDataURL('image/png');
    }
    var full = document.createElement('canvas');
    full.width = 1600; full.height = 1000;
    var fctx = full.getContext('2d', { willReadFrequently: true });
    scenes[p.scene](fctx, 1600, 1000);
    canvas.width = p.w; canvas.height = p.h;
    var ctx = canvas.getContext('2d');
    ctx.imageSmoothingQuality = 'high';
    if (p.front) {
      // The front image is a centred 16:9 cut of the original, as the crop tool makes it.
      var ch = 1600 / (480 / 270), cy = (1000 - ch) / 2;
      ctx.drawImage(full, 0, cy, 1600, ch, 0, 0, p.w, p.h);
    } else {
      ctx.drawImage(full, 0, 0);
    }
    return canvas.toDataURL('image/jpeg', p.quality);
  };
})();
`;
}
