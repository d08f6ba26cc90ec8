// The demo shop the real browser drives: plain server-rendered pages on
// loopback. A product list with paging, a search form, a sign-in form with a
// cookie session, detail pages, a file upload form, a page that opens a new
// tab, and a page that answers only after a delay.
import crypto from "node:crypto";
import http from "node:http";

const PAGE_SIZE = 10;
export const PRODUCTS = Array.from({ length: 25 }, (_, i) => {
  const n = i + 1;
  const kinds = ["Desk Lamp", "Tea Kettle", "Wool Scarf", "Trail Shoes", "Phone Stand"];
  return {
    sku: `SKU-${String(n).padStart(3, "0")}`,
    name: `${kinds[i % kinds.length]} ${Math.floor(i / kinds.length) + 1}`,
    price: (9.5 + n * 3.25).toFixed(2),
    stock: (n * 7) % 23,
  };
});
// The shop's one account.
export const SHOP_USER = { username: "demo", password: "shop-pass-1" };
const MAX_SLOW_MS = 60000;
const MAX_UPLOAD_BYTES = 16 << 20;

const esc = (s) =>
  String(s).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);

function layout(title, body) {
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>${esc(title)} · Plovex Demo Shop</title>
<style>body{font-family:sans-serif;margin:24px}table{border-collapse:collapse}td,th{border:1px solid #999;padding:4px 8px}
nav a{margin-right:12px}</style></head>
<body><nav aria-label="Shop"><a href="/">Home</a><a href="/products">Products</a><a href="/search">Search</a>
<a href="/login">Sign in</a><a href="/upload">Upload</a><a href="/promo">Promotions</a></nav>
<main><h1>${esc(title)}</h1>
${body}
</main></body></html>`;
}

function productTable(items, id) {
  const rows = items
    .map(
      (p) =>
        `<tr><td>${p.sku}</td><td><a class="product" href="/products/${p.sku}">${esc(p.name)}</a></td>` +
        `<td class="price">${p.price}</td><td>${p.stock}</td></tr>`,
    )
    .join("\n");
  return `<table id="${id}"><thead><tr><th>SKU</th><th>Name</th><th>Price</th><th>Stock</th></tr></thead>
<tbody>
${rows}
</tbody></table>`;
}

function productsPage(url) {
  const pages = Math.ceil(PRODUCTS.length / PAGE_SIZE);
  const n = Math.min(Math.max(parseInt(url.searchParams.get("page") ?? "1", 10) || 1, 1), pages);
  const items = PRODUCTS.slice((n - 1) * PAGE_SIZE, n * PAGE_SIZE);
  const prev = n > 1 ? `<a rel="prev" href="/products?page=${n - 1}">Previous</a>` : "";
  const next = n < pages ? `<a rel="next" href="/products?page=${n + 1}">Next</a>` : "";
  return layout(
    "Products",
    `${productTable(items, "products")}
<p class="pager">Page <span id="page-no">${n}</span> of ${pages} ${prev} ${next}</p>`,
  );
}

function searchPage(url) {
  const q = (url.searchParams.get("q") ?? "").trim();
  const form = `<form id="search" action="/search" method="get" role="search">
<label for="q">Keyword</label> <input id="q" name="q" type="search" value="${esc(q)}">
<button type="submit">Search</button></form>`;
  if (!q) return layout("Search", form);
  const hits = PRODUCTS.filter((p) => p.name.toLowerCase().includes(q.toLowerCase()));
  const result = hits.length
    ? productTable(hits, "results")
    : `<p id="no-results">No products match “${esc(q)}”.</p>`;
  return layout("Search", `${form}\n<p id="result-count">${hits.length} results for “${esc(q)}”</p>\n${result}`);
}

function detailPage(sku) {
  const p = PRODUCTS.find((x) => x.sku === sku);
  if (!p) return null;
  return layout(
    p.name,
    `<p>SKU <span id="sku">${p.sku}</span></p><p>Price <span id="price">${p.price}</span></p>
<p>In stock: <span id="stock">${p.stock}</span></p>
<button id="add" type="button" onclick="document.getElementById('cart').textContent=String(Number(document.getElementById('cart').textContent)+1)">Add to cart</button>
<p>Cart: <span id="cart">0</span></p>`,
  );
}

function loginPage(error, username = "") {
  const note = error ? `<p id="login-error" role="alert">${esc(error)}</p>` : "";
  return layout(
    "Sign in",
    `${note}<form id="login" action="/login" method="post">
<p><label for="username">User name</label> <input id="username" name="username" value="${esc(username)}" autocomplete="off"></p>
<p><label for="password">Password</label> <input id="password" name="password" type="password"></p>
<button id="sign-in" type="submit">Sign in</button></form>`,
  );
}

const uploadForm = `<form id="upload" action="/upload" method="post" enctype="multipart/form-data">
<label for="file">Product image</label> <input id="file" name="file" type="file" multiple>
<button id="send" type="submit">Upload</button></form>`;

const promoPage = layout(
  "Promotions",
  `<p><a id="promo-tab" href="/products/SKU-003" target="_blank">Open today's deal in a new tab</a></p>
<p><button id="promo-window" type="button" onclick="window.open('/products/SKU-004')">Open the weekly deal</button></p>`,
);

// Reads a request body up to `limit` bytes (null when larger).
function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on("data", (c) => {
      size += c.length;
      if (size <= limit) chunks.push(c);
    });
    req.on("end", () => resolve(size <= limit ? Buffer.concat(chunks) : null));
    req.on("error", reject);
  });
}

// The files of a multipart/form-data body: [{field, name, size, sha256}].
export function multipartFiles(body, contentType) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType ?? "");
  if (!m) return [];
  const boundary = Buffer.from(`--${m[1] ?? m[2]}`);
  const files = [];
  let pos = body.indexOf(boundary);
  while (pos >= 0) {
    const start = pos + boundary.length + 2; // past the boundary and CRLF
    const next = body.indexOf(boundary, start);
    if (next < 0) break;
    const part = body.subarray(start, next - 2); // without the CRLF before the boundary
    const headerEnd = part.indexOf("\r\n\r\n");
    if (headerEnd >= 0) {
      const headers = part.subarray(0, headerEnd).toString("utf8");
      const name = /filename="([^"]*)"/i.exec(headers);
      const field = /name="([^"]*)"/i.exec(headers);
      if (name && name[1] !== "") {
        const data = part.subarray(headerEnd + 4);
        files.push({
          field: field ? field[1] : "",
          name: name[1],
          size: data.length,
          sha256: crypto.createHash("sha256").update(data).digest("hex"),
        });
      }
    }
    pos = next;
  }
  return files;
}

function sessionUser(req, sessions) {
  const m = /(?:^|;\s*)shop_session=([0-9a-f]+)/.exec(req.headers.cookie ?? "");
  return m ? sessions.get(m[1]) : undefined;
}

// Starts the shop on 127.0.0.1 at `port` (0 or a taken port: a free one);
// resolves to {server, url}.
export async function startShop(port = 0) {
  const sessions = new Map();
  const server = http.createServer(async (req, res) => {
    const send = (status, html, headers = {}) => {
      res.writeHead(status, { "Content-Type": "text/html; charset=utf-8", ...headers });
      res.end(html);
    };
    const redirect = (to, headers = {}) => {
      res.writeHead(303, { Location: to, ...headers });
      res.end();
    };
    try {
      const url = new URL(req.url, "http://shop.local");
      const p = url.pathname;
      if (req.method === "POST" && p === "/login") {
        const form = new URLSearchParams(((await readBody(req, 65536)) ?? Buffer.alloc(0)).toString("utf8"));
        const user = form.get("username") ?? "";
        if (user !== SHOP_USER.username || form.get("password") !== SHOP_USER.password) {
          return send(401, loginPage("Wrong user name or password.", user));
        }
        const id = crypto.randomBytes(16).toString("hex");
        sessions.set(id, user);
        return redirect("/account", { "Set-Cookie": `shop_session=${id}; Path=/; HttpOnly; SameSite=Lax` });
      }
      if (req.method === "POST" && p === "/upload") {
        const body = await readBody(req, MAX_UPLOAD_BYTES);
        if (body === null) return send(413, layout("Upload failed", "<p>The upload is too large.</p>"));
        const files = multipartFiles(body, req.headers["content-type"]);
        const items = files
          .map((f) => `<li class="uploaded" data-size="${f.size}" data-sha256="${f.sha256}">${esc(f.name)} (${f.size} bytes)</li>`)
          .join("\n");
        return send(200, layout("Upload received", `<p id="upload-count">${files.length} files received</p><ul>${items}</ul>`));
      }
      if (req.method !== "GET" && req.method !== "HEAD") return send(405, layout("Not allowed", ""));
      if (p === "/") {
        return send(200, layout("Plovex Demo Shop", `<p>Welcome. ${PRODUCTS.length} products in the catalogue.</p>`));
      }
      if (p === "/products") return send(200, productsPage(url));
      if (p.startsWith("/products/")) {
        const html = detailPage(decodeURIComponent(p.slice("/products/".length)));
        return html ? send(200, html) : send(404, layout("Not found", "<p>No such product.</p>"));
      }
      if (p === "/search") return send(200, searchPage(url));
      if (p === "/login") return send(200, loginPage(""));
      if (p === "/account") {
        const user = sessionUser(req, sessions);
        if (!user) return redirect("/login");
        return send(200, layout("Your account", `<p id="signed-in">Signed in as <b>${esc(user)}</b></p>`));
      }
      if (p === "/upload") return send(200, layout("Upload", uploadForm));
      if (p === "/promo") return send(200, promoPage);
      if (p === "/slow") {
        const ms = Math.min(Math.max(parseInt(url.searchParams.get("ms") ?? "3000", 10) || 0, 0), MAX_SLOW_MS);
        const timer = setTimeout(() => send(200, layout("Slow page", `<p id="slow-done">Answered after ${ms} ms</p>`)), ms);
        res.on("close", () => clearTimeout(timer));
        return undefined;
      }
      return send(404, layout("Not found", "<p>No such page.</p>"));
    } catch (err) {
      return send(500, layout("Server error", `<pre>${esc(err.message)}</pre>`));
    }
  });
  const listen = (p) =>
    new Promise((resolve, reject) => {
      server.once("error", reject);
      server.listen(p, "127.0.0.1", resolve);
    });
  try {
    await listen(port);
  } catch (err) {
    if (port === 0) throw err;
    await listen(0);
  }
  return { server, url: `http://127.0.0.1:${server.address().port}` };
}
