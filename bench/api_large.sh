#!/usr/bin/env bash
# One large reply: `api … --page-all --format json|csv|table` and the typed
# `staff list --page-all` in the same formats on one page of 200,000 staff
# records (about 50 MB) served by a loopback server, beside `jq .data.data`
# and jq's @csv on the same file; then `api … --jq '.[0]'` beside
# `jq '.data.data[0]'`. Prints wall times, the throughput ratios (jq time /
# ours; staff list / api) and peak memory against the reply size.
# Usage: bench/api_large.sh [runs] [records]   (BUILD_DIR/plovex-cli must exist)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
runs="${1:-3}"
records="${2:-200000}"
cli="$BUILD_DIR/plovex-cli"
work="$(mktemp -d)"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

# The reply: the platform's list shape with every record on one page.
python3 - "$records" >"$work/reply.json" <<'PY'
import json, sys
n = int(sys.argv[1])
depts = ["华东销售部", "华南运营部", "总部", "Support"]
out = ['{"code":"0","msg":"success","sub_code":"","sub_msg":"","request_id":"bench-1","data":{"ret":0,"msg":"ok","count":%d,"data":[' % n]
for i in range(n):
    rec = {"id": 9007199254740000 + i, "name": "员工%d" % i, "username": "user%06d" % i,
           "nickname": "user%06d" % i, "email": "user%d@example.com" % i, "phone": "138%08d" % i,
           "departmentIds": [100 + i % 4], "departmentNames": [depts[i % 4]], "roleId": 7,
           "roleName": "店铺运营", "level": i % 3, "delflag": "0", "score": i / 8,
           "createTime": "2026-01-%02d 10:00:00" % (1 + i % 28), "remark": "备注, \"quoted\"" if i % 50 == 0 else ""}
    out.append(("," if i else "") + json.dumps(rec, ensure_ascii=False, separators=(",", ":")))
out.append("]}}")
sys.stdout.write("".join(out))
PY
bytes=$(wc -c <"$work/reply.json")

# A loopback server answering every request with the reply.
cat >"$work/serve.py" <<'PY'
import http.server, sys
body = open(sys.argv[1], "rb").read()
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
print("listening on http://127.0.0.1:%d" % s.server_address[1], flush=True)
s.serve_forever()
PY
python3 "$work/serve.py" "$work/reply.json" >"$work/server.log" 2>&1 &
server=$!
bench_wait_for "$work/server.log" 'listening on'
base="$(sed -n 's/.*listening on //p' "$work/server.log")"

export PLOVEX_CLI_CONFIG_DIR="$work/config" PLOVEX_CLI_NO_UPDATE_CHECK=1
mkdir -p "$PLOVEX_CLI_CONFIG_DIR"
cat >"$PLOVEX_CLI_CONFIG_DIR/config.json" <<JSON
{"currentProfile":"bench","profiles":{"bench":{"apiKey":"bench-key","companyId":"1","userId":"u","isBoss":true,"serverUrl":"$base"}}}
JSON

ours() { "$cli" api /quendal/rest/v1/erp/staff/list --page-all --page-size 200 --page-delay 0 --format "$1"; }
staff() { "$cli" staff list --page-all --page-size 200 --page-delay 0 --format "$1"; }
ours_jq() { "$cli" api /quendal/rest/v1/erp/staff/list --jq '.[0]'; }
jq_first() { jq '.data.data[0]' "$work/reply.json"; }
csv_expr='.data.data | (.[0]|keys) as $k | ($k|join(",")), (.[] | [.[$k[]] | if type == "array" then "[" + (map(tostring)|join(" ")) + "]" else . end] | @csv)'
jq_json() { jq .data.data "$work/reply.json"; }
jq_csv() { jq -r "$csv_expr" "$work/reply.json"; }

# The outputs must be whole before their times mean anything.
rows=$(ours csv | wc -l)
[ "$rows" -eq $((records + 1)) ] || { echo "plovex-cli csv gave $rows lines, want $((records + 1))" >&2; exit 1; }
rows=$(staff csv | wc -l)
[ "$rows" -eq $((records + 1)) ] || { echo "staff list csv gave $rows lines, want $((records + 1))" >&2; exit 1; }
[ "$(ours_jq | jq -cS .)" = "$(jq_first | jq -cS .)" ] || { echo "api --jq '.[0]' differs from jq" >&2; exit 1; }

jq_json_ms=$(bench_median_ms "$runs" jq_json)
jq_csv_ms=$(bench_median_ms "$runs" jq_csv)
mb=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }')
echo "reply: $records records, $mb MB; $runs runs each (median)"
for fmt in json csv table; do
  ms=$(bench_median_ms "$runs" ours "$fmt")
  rss=$(bench_rss_mb "$cli" api /quendal/rest/v1/erp/staff/list --page-all --page-size 200 --page-delay 0 --format "$fmt")
  anchor=$jq_csv_ms
  anchor_name="jq @csv"
  goal=">=4x"
  [ "$fmt" = csv ] && goal=">=8x"
  [ "$fmt" = json ] && { anchor=$jq_json_ms; anchor_name="jq .data.data"; goal=">=6x"; }
  echo "api --page-all --format $fmt: ${ms} ms, peak RSS ${rss} MB; $anchor_name: ${anchor} ms"
  bench_line "api large reply --format $fmt, speed-up over jq (jq/ours)" "$ms ms" "$anchor_name $anchor ms" \
    "$(bench_ratio "$anchor" "$ms")" "$goal"
  bench_line "api large reply --format $fmt, peak RSS / reply size" "$rss MB" "reply $mb MB" \
    "$(bench_ratio "$rss" "$mb")" "<=3x"
  sms=$(bench_median_ms "$runs" staff "$fmt")
  srss=$(bench_rss_mb "$cli" staff list --page-all --page-size 200 --page-delay 0 --format "$fmt")
  echo "staff list --page-all --format $fmt: ${sms} ms, peak RSS ${srss} MB"
  bench_line "staff list large reply --format $fmt, time / api's ($ms ms)" "$sms ms" "api $ms ms" \
    "$(bench_ratio "$sms" "$ms")" "<=1.2x"
  bench_line "staff list large reply --format $fmt, speed-up over jq (jq/ours)" "$sms ms" "$anchor_name $anchor ms" \
    "$(bench_ratio "$anchor" "$sms")" ">=4x"
  bench_line "staff list large reply --format $fmt, peak RSS / reply size" "$srss MB" "reply $mb MB" \
    "$(bench_ratio "$srss" "$mb")" "<=3x"
done

jq_first_ms=$(bench_median_ms "$runs" jq_first)
jq_first_rss=$(bench_rss_mb jq '.data.data[0]' "$work/reply.json")
ours_jq_ms=$(bench_median_ms "$runs" ours_jq)
ours_jq_rss=$(bench_rss_mb "$cli" api /quendal/rest/v1/erp/staff/list --jq '.[0]')
echo "api --jq '.[0]': ${ours_jq_ms} ms, peak RSS ${ours_jq_rss} MB; jq '.data.data[0]': ${jq_first_ms} ms, ${jq_first_rss} MB"
bench_line "api large reply --jq '.[0]', time / jq's" "$ours_jq_ms ms" "jq $jq_first_ms ms" \
  "$(bench_ratio "$ours_jq_ms" "$jq_first_ms")" "<=1x"
bench_line "api large reply --jq '.[0]', peak RSS / jq's" "$ours_jq_rss MB" "jq $jq_first_rss MB" \
  "$(bench_ratio "$ours_jq_rss" "$jq_first_rss")" "<=1x"
