#!/usr/bin/env bash
# Builds the Debian package from a build directory, judges it with lintian,
# installs it as a user would (apt-get install ./plovex-cli_*.deb), checks the
# installed program, its manual pages, completion in new interactive bash, zsh
# and fish sessions (typed through tmux), `doctor fix-path`, then removes the
# package and checks that nothing of it is left. Needs root (or sudo) and the
# test packages (scripts/install-deps.sh test).
# Usage: scripts/package-check.sh [build-dir]   (default: build, already built)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

step() { printf '=== %s ===\n' "$*"; }
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

step "package ($dir/package)"
cmake --build "$dir" --target plovex-cli plovex-docs
rm -rf "$dir/package"
(cd "$dir" && cpack -G DEB >/dev/null)
debs=("$dir"/package/plovex-cli_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one plovex-cli_*.deb in $dir/package"
deb=$(realpath "${debs[0]}")
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Depends\|Installed-Size\):/\1:/p'

step "lintian"
# Errors fail the check; warnings and notes are shown.
lintian --fail-on error --tag-display-limit 0 "$deb"

if dpkg -s plovex-cli >/dev/null 2>&1; then fail "plovex-cli is already installed; remove it first"; fi
work=$(mktemp -d)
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

# complete SHELL COMMAND...: starts COMMAND as a new interactive shell in a
# tmux window, types "plovex-cli st" and Tab twice, and waits for the
# completion to offer both commands that start with "st".
complete() {
  local shell=$1
  shift
  local home="$work/home-$shell" screen="" i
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
  tmux -L "$tmux_socket" send-keys 'plovex-cli st' Tab
  sleep 0.5
  tmux -L "$tmux_socket" send-keys Tab
  for i in $(seq 1 50); do
    screen=$(tmux -L "$tmux_socket" capture-pane -p)
    if grep -qw staff <<<"$screen" && grep -qw store <<<"$screen"; then break; fi
    sleep 0.2
  done
  tmux -L "$tmux_socket" kill-server 2>/dev/null || true
  if ! { grep -qw staff <<<"$screen" && grep -qw store <<<"$screen"; }; then
    printf '%s\n' "$screen"
    fail "$shell did not complete 'plovex-cli st' to staff and store"
  fi
  echo "$shell: plovex-cli st<Tab> offers staff and store"
}

step "completion in new interactive shells"
complete bash bash --login -i
complete zsh zsh -i
complete fish fish -i

step "doctor fix-path"
fix_home="$work/fix-path-home"
mkdir -p "$fix_home"
fix_out=$(HOME="$fix_home" PLOVEX_CLI_NO_UPDATE_CHECK=1 plovex-cli doctor fix-path 2>&1) ||
  { printf '%s\n' "$fix_out"; fail "doctor fix-path"; }
printf '%s\n' "$fix_out"
grep -qxF 'plovex CLI 安装目录: /usr/bin' <<<"$fix_out" || fail "fix-path did not run the installed script"
grep -qxF '已完成 plovex CLI 环境同步' <<<"$fix_out" || fail "fix-path did not finish"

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
