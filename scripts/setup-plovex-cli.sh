#!/bin/sh
# Makes the folder holding plovex-cli reachable on the user's PATH in the
# start-up files of sh, bash, zsh and fish.
#
#   sh setup-plovex-cli.sh [BIN_DIR]
#
# `plovex-cli doctor fix-path` runs it with BIN_DIR set to the folder of the
# running plovex-cli, wherever the script was found. Run by hand without an
# argument, it takes <prefix>/bin of the installed tree it sits in
# (<prefix>/share/plovex-cli/scripts/setup-plovex-cli.sh, or
# <prefix>/scripts/setup-plovex-cli.sh).
#
# When the folder is already on the PATH every login shell gets (the one
# /etc/profile sets, as for /usr/bin of the Debian package), it says so and
# changes nothing. Otherwise it writes the start-up files of the shells the
# user has set up: ~/.profile (created when missing and no ~/.bash_profile or
# ~/.bash_login hides it from a login bash), and ~/.bashrc, ~/.bash_profile,
# ~/.zshrc and fish's conf.d only where that file (for fish: its
# configuration folder) already exists. It never creates a zsh start-up file:
# one would stop zsh's set-up for new users.
#
# Each file gets one marked block; running the script again changes nothing,
# a block naming another directory is replaced in place, and everything else
# in the files is kept. A file whose markers do not pair up is left as it is.
# A changed file is written whole beside the old one and renamed over it (a
# symbolically linked file is replaced at the link's target, with its mode),
# so a failure leaves the old file intact. Reports what it changed.
set -u

begin_mark='# >>> plovex-cli PATH >>>'
end_mark='# <<< plovex-cli PATH <<<'

fail() {
  printf '✗ %s\n' "$1" >&2
  exit 1
}

if [ "$#" -gt 0 ]; then
  [ -n "$1" ] || fail "未指定 plovex-cli 所在目录"
  bin_dir=$(CDPATH='' cd -- "$1" 2>/dev/null && pwd) || fail "未找到目录 $1"
else
  script_dir=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd -P) || fail "无法确定脚本所在目录"
  case $script_dir in
    */share/plovex-cli/scripts) bin_dir="${script_dir%/share/plovex-cli/scripts}/bin" ;;
    *) bin_dir="$(dirname -- "$script_dir")/bin" ;;
  esac
fi
cli="$bin_dir/plovex-cli"

[ -n "${HOME:-}" ] || fail "HOME 未设置，无法写入 PATH 设置"
[ -x "$cli" ] || fail "未找到可执行文件 $cli"
case "$bin_dir" in
  *'
'*) fail "安装目录含有换行符，无法写入 PATH 设置: $bin_dir" ;;
esac

version=$(PLOVEX_CLI_NO_UPDATE_CHECK=1 "$cli" --version 2>/dev/null) || version=''
printf 'plovex CLI 安装目录: %s\n' "$bin_dir"
[ -n "$version" ] && printf '%s\n' "$version"

# The directory as a single-quoted word for sh-like shells and for fish.
sh_word="'$(printf '%s' "$bin_dir" | sed "s/'/'\\\\''/g")'"
fish_word="'$(printf '%s' "$bin_dir" | sed -e 's/\\/\\\\/g' -e "s/'/\\\\'/g")'"

sh_block="$begin_mark
case \":\${PATH}:\" in
  *:$sh_word:*) ;;
  *) PATH=$sh_word:\"\$PATH\"; export PATH ;;
esac
$end_mark"

fish_block="$begin_mark
if not contains -- $fish_word \$PATH
    set -gx PATH $fish_word \$PATH
end
$end_mark"

tmp_dir=$(mktemp -d "${TMPDIR:-/tmp}/plovex-setup.XXXXXX") || fail "无法创建临时目录"
new=''  # the replacement being written beside a start-up file
trap 'rm -rf "$tmp_dir"; [ -z "$new" ] || rm -f -- "$new"' EXIT
trap 'exit 1' HUP INT TERM

changed=0
status=0

# resolve_link FILE: the path a chain of symbolic links starting at FILE ends at.
resolve_link() {
  r=$1
  n=0
  while [ -L "$r" ]; do
    n=$((n + 1))
    [ "$n" -le 40 ] || return 1
    l=$(readlink -- "$r") || return 1
    case $l in
      /*) r=$l ;;
      *) r="$(dirname -- "$r")/$l" ;;
    esac
  done
  printf '%s\n' "$r"
}

# check_markers FILE: prints nothing when FILE holds no marker, "ok" when each
# begin marker is followed by its end marker before the next begin marker,
# else why not. A carriage return before a line break is ignored.
check_markers() {
  awk -v b="$begin_mark" -v e="$end_mark" '
    { line = $0; sub(/\r$/, "", line) }
    bad { next }
    line == b {
      if (open) { printf "第 %d 行的开始行之后缺少结束行\n", start; bad = 1; next }
      open = 1; start = NR; seen = 1; next
    }
    line == e {
      if (!open) { printf "第 %d 行的结束行之前缺少开始行\n", NR; bad = 1; next }
      open = 0; next
    }
    END {
      if (bad) exit 0
      if (open) { printf "第 %d 行的开始行之后缺少结束行\n", start; exit 0 }
      if (seen) print "ok"
    }
  ' "$1"
}

# write_new TARGET KIND: writes the new content of TARGET to a file beside it:
# KIND "replace" turns the first marked block into the block and drops further
# ones; "append" adds the block at the end. An existing TARGET lends the new
# file its mode (and owner, where allowed) first.
write_new() {
  new="$(dirname -- "$1")/.plovex-cli-path.$$"
  rm -f -- "$new"
  (set -C; : >"$new") 2>/dev/null || return 1
  if [ -e "$1" ]; then
    cp -p -- "$1" "$new" 2>/dev/null || return 1
  fi
  case $2 in
    replace)
      awk -v b="$begin_mark" -v e="$end_mark" -v blockfile="$tmp_dir/block" '
        { line = $0; sub(/\r$/, "", line) }
        line == b { if (!done) { while ((getline l < blockfile) > 0) print l; done = 1 } skip = 1; next }
        skip && line == e { skip = 0; next }
        !skip { print }
      ' "$1" >"$new" 2>/dev/null
      ;;
    append)
      (
        if [ -s "$1" ]; then
          cat -- "$1" || exit 1
          # Keep the last line of existing content intact.
          [ -z "$(tail -c 1 -- "$1")" ] || printf '\n' || exit 1
        fi
        cat -- "$tmp_dir/block"
      ) >"$new" 2>/dev/null
      ;;
  esac
}

# update_file FILE BLOCK: writes BLOCK into FILE once.
update_file() {
  file=$1
  printf '%s\n' "$2" >"$tmp_dir/block" || fail "无法写入临时目录 $tmp_dir"
  target=$(resolve_link "$file") || { printf '✗ 无法解析链接 %s\n' "$file"; status=1; return; }
  kind=append
  if [ -f "$target" ]; then
    markers=$(check_markers "$target") || { printf '✗ 无法读取 %s\n' "$file"; status=1; return; }
    case $markers in
      '') ;;
      ok) kind=replace ;;
      *)
        printf '⚠ %s 中的 plovex-cli 标记块不完整（%s），未修改\n' "$file" "$markers"
        status=1
        return
        ;;
    esac
  elif [ -e "$target" ]; then
    printf '✗ %s 不是普通文件，未修改\n' "$file"
    status=1
    return
  else
    dir=$(dirname -- "$target")
    mkdir -p -- "$dir" || { printf '✗ 无法创建目录 %s\n' "$dir"; status=1; return; }
  fi
  if ! write_new "$target" "$kind"; then
    printf '✗ 无法写入 %s\n' "$file"
    status=1
  elif [ "$kind" = replace ] && cmp -s "$new" "$target"; then
    printf '✓ %s 已包含 PATH 设置，无需修改\n' "$file"
  elif mv -f -- "$new" "$target"; then
    new=''
    if [ "$kind" = replace ]; then
      printf '✓ 已更新 %s 中的 PATH 设置\n' "$file"
    else
      printf '✓ 已在 %s 中加入 PATH 设置\n' "$file"
    fi
    changed=1
  else
    printf '✗ 无法写入 %s\n' "$file"
    status=1
  fi
  [ -z "$new" ] || rm -f -- "$new"
  new=''
}

# The PATH a login shell starts with before the user's own files: what
# /etc/profile makes of an empty environment.
login_path=$(env -i HOME="$HOME" PATH=/nonexistent /bin/sh -c \
  '[ -r /etc/profile ] && . /etc/profile >/dev/null 2>&1; printf "%s" "$PATH"' 2>/dev/null) || login_path=''
case ":$login_path:" in
  *":$bin_dir:"*)
    printf '✓ 登录 shell 的 PATH 已包含 %s，无需修改启动文件\n' "$bin_dir"
    exit 0
    ;;
esac

# A file that exists, or a link to one (a dangling link counts: it is
# replaced at its target).
present() { [ -e "$1" ] || [ -L "$1" ]; }

# A login bash reads .bash_profile or .bash_login instead of .profile.
if present "$HOME/.profile" || ! { present "$HOME/.bash_profile" || present "$HOME/.bash_login"; }; then
  update_file "$HOME/.profile" "$sh_block"
fi
present "$HOME/.bashrc" && update_file "$HOME/.bashrc" "$sh_block"
present "$HOME/.bash_profile" && update_file "$HOME/.bash_profile" "$sh_block"
zshrc="${ZDOTDIR:-$HOME}/.zshrc"
if present "$zshrc"; then
  update_file "$zshrc" "$sh_block"
else
  case ${SHELL:-} in
    */zsh) printf '⚠ 未找到 %s，未为 zsh 写入 PATH 设置（zsh 完成新用户设置后再执行 plovex-cli doctor fix-path）\n' "$zshrc" ;;
  esac
fi
fish_dir="${XDG_CONFIG_HOME:-$HOME/.config}/fish"
[ -d "$fish_dir" ] && update_file "$fish_dir/conf.d/plovex-cli.fish" "$fish_block"

case ":${PATH:-}:" in
  *":$bin_dir:"*) printf '✓ 当前 PATH 已包含 %s\n' "$bin_dir" ;;
  *) [ "$changed" = 1 ] && printf '请重新打开终端，或在当前终端执行 export PATH="%s:$PATH"\n' "$bin_dir" ;;
esac
exit "$status"
