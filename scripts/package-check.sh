#!/usr/bin/env bash
# Builds the Debian package the way Debian builds its packages (the flags of
# dpkg-buildflags, every hardening feature on), judges it with lintian (no
# hardening tag either), installs it as a user would (apt-get install
# ./plovex-cli_*.deb), checks the installed program, its hardening, manual
# pages (in a UTF-8 and in a C locale), completion of commands, flag values
# and shells in new interactive bash, zsh and fish sessions (typed through
# tmux), the systemd user unit, `doctor fix-path`, then removes the package
# and checks that nothing of it is left. Needs root (or sudo) and the test
# packages (scripts/install-deps.sh test).
# Usage: scripts/package-check.sh [build-dir]   (default: build-package; it is
# configured with PLOVEX_DEB_BUILDFLAGS=ON, and without tests when new)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-package}
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

step() { printf '=== %s ===\n' "$*"; }
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

step "package ($dir/package)"
new_dir=()
[ -f "$dir/CMakeCache.txt" ] || new_dir=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLOVEX_BUILD_TESTS=OFF -DPLOVEX_BUILD_BENCH=OFF)
cmake -S . -B "$dir" -G Ninja "${new_dir[@]}" -DPLOVEX_DEB_BUILDFLAGS=ON >/dev/null
cmake --build "$dir" --target plovex-cli plovex-docs
rm -rf "$dir/package"
(cd "$dir" && cpack -G DEB >/dev/null)
debs=("$dir"/package/plovex-cli_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one plovex-cli_*.deb in $dir/package"
deb=$(realpath "${debs[0]}")
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Depends\|Installed-Size\):/\1:/p'

work=$(mktemp -d)
step "lintian"
# Errors fail the check; warnings, notes and infos are shown, and a hardening
# tag (an info) fails it too.
lintian --fail-on error --display-info --tag-display-limit 0 "$deb" | tee "$work/lintian"
if grep -E '(^|: )hardening-' "$work/lintian"; then fail "lintian: the program is not fully hardened"; fi
# Nothing outside the Debian file layout (the setup script lives in the
# package's own folder).
if dpkg-deb -c "$deb" | grep -E ' \./usr/scripts/'; then fail "files in /usr/scripts"; fi

if dpkg -s plovex-cli >/dev/null 2>&1; then fail "plovex-cli is already installed; remove it first"; fi
tmux_socket="plovex-package-check-$$"
cleanup() {
  tmux -L "$tmux_socket" kill-server 2>/dev/null || true
  if dpkg -s plovex-cli >/dev/null 2>&1; then $SUDO apt-get purge -y plovex-cli >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

step "install"
$SUDO apt-get install -y "$deb" >"$work/apt-install.log" 2>&1 || { cat "$work/apt-install.log"; fail "apt-get install"; }
dpkg -L plovex-cli | sort >"$work/files"
[ "$(command -v plovex-cli)" = /usr/bin/plovex-cli ] || fail "plovex-cli is not /usr/bin/plovex-cli on PATH"
version=$(plovex-cli --version)
package_version=$(dpkg-deb --field "$deb" Version)
[ "$version" = "plovex-cli version ${package_version%-*}" ] || fail "unexpected --version output: $version"
echo "$version"

step "hardening"
# Full RELRO with immediate binding, the stack protector and _FORTIFY_SOURCE's
# checked functions, as dpkg-buildflags' hardening=+all gives them.
bin=/usr/bin/plovex-cli
# readelf's output is read whole first: grep -q stops reading at its match,
# and under pipefail the writer's broken pipe would fail the check.
segments=$(readelf -lW "$bin")
dynamic=$(readelf -dW "$bin")
symbols=$(readelf --dyn-syms -W "$bin")
grep -q GNU_RELRO <<<"$segments" || fail "$bin: no RELRO"
grep -Eq 'BIND_NOW|Flags:.* NOW' <<<"$dynamic" || fail "$bin: no BIND_NOW"
grep -q '__stack_chk_fail' <<<"$symbols" || fail "$bin: no stack protector"
grep -Eq '__[a-z_]+_chk(@|$| )' <<<"$symbols" || fail "$bin: no _FORTIFY_SOURCE checked functions"
echo "$bin: RELRO, BIND_NOW, stack protector, _FORTIFY_SOURCE"

step "manual pages"
for page in plovex-cli plovex-cli-staff plovex-cli-doctor; do
  path=$(man -w "$page") || fail "man -w $page"
  echo "$page: $path"
done
# The page shows every flag of a command with its help text, as --help does.
man_text=$(MANWIDTH=200 man plovex-cli-staff 2>/dev/null)
help_text=$(plovex-cli staff list --help)
for flag in $(grep -o -- '--[a-z][a-z-]*' <<<"$help_text" | sort -u); do
  grep -qF -- "$flag" <<<"$man_text" || fail "man plovex-cli-staff lacks $flag of staff list"
done
grep -qF 'active, disabled, deleted' <<<"$man_text" || fail "man plovex-cli-staff lacks the values of --status"
# In a UTF-8 locale the pages show their Chinese text; in a plain C locale
# they say which locale they need, without a troff warning.
for page in plovex-cli plovex-cli-staff plovex-cli-doctor; do
  warn=$(LC_ALL=C.UTF-8 MANWIDTH=100 man --warnings "$page" 2>&1 >/dev/null) || fail "man $page"
  [ -z "$warn" ] || { printf '%s\n' "$warn"; fail "man $page: warnings in a UTF-8 locale"; }
  text=$(LC_ALL=C.UTF-8 MANWIDTH=100 man "$page" 2>/dev/null)
  grep -qF '成功。' <<<"$text" || fail "man $page: no Chinese text"
  warn=$(LC_ALL=C MANWIDTH=100 man --warnings "$page" 2>&1 >/dev/null) || fail "man $page under LC_ALL=C"
  [ -z "$warn" ] || { printf '%s\n' "$warn" | head -5; fail "man $page: warnings under LC_ALL=C"; }
  text=$(LC_ALL=C MANWIDTH=100 man "$page" 2>/dev/null)
  grep -qF 'needs a UTF-8 locale' <<<"$text" || fail "man $page under LC_ALL=C: no note on the locale"
done
echo "pages render in C.UTF-8 and say what they need under LC_ALL=C, without warnings"

# complete SHELL TYPED WORDS COMMAND...: starts COMMAND as a new interactive
# shell in a tmux window, types TYPED and Tab twice, and waits for the
# completion to offer every word of WORDS (blank-separated).
complete() {
  local shell=$1 typed=$2 words=$3
  shift 3
  local home="$work/home-$shell" screen="" i w all
  mkdir -p "$home"
  # zsh completes once compinit runs: the set-up Debian recommends to a new
  # zsh user (zsh-newuser-install) does that.
  if [ -f /etc/zsh/newuser.zshrc.recommended ]; then
    cp /etc/zsh/newuser.zshrc.recommended "$home/.zshrc"
  else
    printf 'autoload -Uz compinit\ncompinit\n' >"$home/.zshrc"
  fi
  tmux -L "$tmux_socket" kill-server 2>/dev/null || true
  tmux -L "$tmux_socket" -f /dev/null new-session -d -x 200 -y 50 -c "$home" \
    env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin TERM=xterm-256color LANG=C.UTF-8 \
    XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" "$@"
  # Typing starts once the shell has read its start-up files and shows a prompt.
  for i in $(seq 1 50); do
    [ -n "$(tmux -L "$tmux_socket" capture-pane -p | tr -d '[:space:]')" ] && break
    sleep 0.1
  done
  tmux -L "$tmux_socket" send-keys "$typed" Tab
  sleep 0.5
  tmux -L "$tmux_socket" send-keys Tab
  for i in $(seq 1 50); do
    screen=$(tmux -L "$tmux_socket" capture-pane -p)
    all=1
    for w in $words; do grep -qw -- "$w" <<<"$screen" || all=0; done
    [ "$all" = 1 ] && break
    sleep 0.2
  done
  tmux -L "$tmux_socket" kill-server 2>/dev/null || true
  if [ "$all" != 1 ]; then
    printf '%s\n' "$screen"
    fail "$shell did not complete '$typed' to $words"
  fi
  echo "$shell: $typed<Tab> offers $words"
}

step "completion in new interactive shells"
for shell in "bash bash --login -i" "zsh zsh -i" "fish fish -i"; do
  # shellcheck disable=SC2086
  set -- $shell
  complete "$1" 'plovex-cli st' 'staff store' "${@:2}"
  complete "$1" 'plovex-cli staff list --format ' 'json table csv' "${@:2}"
  complete "$1" 'plovex-cli staff list --status ' 'active disabled deleted' "${@:2}"
  complete "$1" 'plovex-cli completion ' 'bash zsh fish powershell' "${@:2}"
done

step "systemd user unit"
unit=/usr/lib/systemd/user/plovex-cli-daemon.service
[ -f "$unit" ] || fail "$unit is missing"
# The unit's program and its manual page (Documentation=) are installed.
systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
grep -qx 'ExecStart=/usr/bin/plovex-cli daemon' "$unit" || fail "$unit does not run the daemon in the foreground"
echo "$unit: verified"

step "doctor fix-path"
[ -x /usr/share/plovex-cli/scripts/setup-plovex-cli.sh ] || fail "the setup script is not in /usr/share/plovex-cli/scripts"
# /usr/bin is on every login shell's PATH: nothing to write, not even for a
# zsh user (a new ~/.zshrc would stop zsh's set-up for new users).
fix_home="$work/fix-path-home"
mkdir -p "$fix_home"
fix_out=$(HOME="$fix_home" SHELL=/usr/bin/zsh PLOVEX_CLI_NO_UPDATE_CHECK=1 plovex-cli doctor fix-path 2>&1) ||
  { printf '%s\n' "$fix_out"; fail "doctor fix-path"; }
printf '%s\n' "$fix_out"
grep -qxF 'plovex CLI 安装目录: /usr/bin' <<<"$fix_out" || fail "fix-path did not run the installed script"
grep -qxF '✓ 登录 shell 的 PATH 已包含 /usr/bin，无需修改启动文件' <<<"$fix_out" ||
  fail "fix-path did not see /usr/bin on the login PATH"
grep -qxF '已完成 plovex CLI 环境同步' <<<"$fix_out" || fail "fix-path did not finish"
written=$(find "$fix_home" -mindepth 1)
[ -z "$written" ] || fail "fix-path wrote into the home: $written"

step "remove"
$SUDO apt-get purge -y plovex-cli >"$work/apt-remove.log" 2>&1 || { cat "$work/apt-remove.log"; fail "apt-get purge"; }
if dpkg -s plovex-cli >/dev/null 2>&1; then fail "plovex-cli is still known to dpkg"; fi
left=()
while IFS= read -r path; do
  [ "$path" = /. ] && continue
  # Directories shared with other packages stay; everything of ours goes.
  if [ -d "$path" ] && [ ! -L "$path" ] && [ -n "$(dpkg -S "$path" 2>/dev/null)" ]; then continue; fi
  if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
done <"$work/files"
[ ${#left[@]} -eq 0 ] || fail "left behind after removal: ${left[*]}"
if command -v plovex-cli >/dev/null 2>&1; then fail "plovex-cli still on PATH"; fi
if man -w plovex-cli >/dev/null 2>&1; then fail "man plovex-cli still found"; fi
echo "removed: $(wc -l <"$work/files") paths of the package gone or shared with other packages"
step "package check passed"
