#!/bin/sh
# Makes the folder holding plovex-cli reachable on the user's PATH in the
# start-up files of sh, bash, zsh and fish.
#
#   sh setup-plovex-cli.sh [BIN_DIR]
#
# `plovex-cli doctor fix-path` runs it with BIN_DIR set to the folder of the
# running plovex-cli, wherever the script was found. Run by hand without an
# argument, it takes <prefix>/bin of the installed tree it sits in
# (<prefix>/scripts/setup-plovex-cli.sh).
#
# Each file gets one marked block; running the script again changes nothing,
# a block naming another directory is replaced in place, and everything else
# in the files is kept. Reports what it changed.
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
  bin_dir="$(dirname -- "$script_dir")/bin"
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
trap 'rm -rf "$tmp_dir"' EXIT HUP INT TERM

changed=0
status=0

# update_file FILE BLOCK: writes BLOCK into FILE once.
update_file() {
  file=$1
  block=$2
  printf '%s\n' "$block" >"$tmp_dir/block"
  if [ -f "$file" ] && grep -qxF "$begin_mark" "$file"; then
    if ! grep -qxF "$end_mark" "$file"; then
      printf '⚠ %s 中的 plovex-cli 标记块不完整（缺少结束行），未修改\n' "$file"
      status=1
      return
    fi
    # The first marked block becomes BLOCK; any further copies are dropped.
    awk -v b="$begin_mark" -v e="$end_mark" -v blockfile="$tmp_dir/block" '
      $0 == b { if (!done) { while ((getline line < blockfile) > 0) print line; done = 1 } skip = 1; next }
      skip && $0 == e { skip = 0; next }
      !skip { print }
    ' "$file" >"$tmp_dir/new" || { printf '✗ 无法读取 %s\n' "$file"; status=1; return; }
    if cmp -s "$tmp_dir/new" "$file"; then
      printf '✓ %s 已包含 PATH 设置，无需修改\n' "$file"
      return
    fi
    # Written through the existing file so links and permissions stay as they are.
    if cat "$tmp_dir/new" >"$file"; then
      printf '✓ 已更新 %s 中的 PATH 设置\n' "$file"
      changed=1
    else
      printf '✗ 无法写入 %s\n' "$file"
      status=1
    fi
    return
  fi
  mkdir -p -- "$(dirname -- "$file")" || { printf '✗ 无法创建目录 %s\n' "$(dirname -- "$file")"; status=1; return; }
  {
    # Keep the last line of existing content intact.
    if [ -s "$file" ] && [ -n "$(tail -c 1 -- "$file")" ]; then printf '\n'; fi
    printf '%s\n' "$block"
  } >>"$file" || { printf '✗ 无法写入 %s\n' "$file"; status=1; return; }
  printf '✓ 已在 %s 中加入 PATH 设置\n' "$file"
  changed=1
}

update_file "$HOME/.profile" "$sh_block"
update_file "$HOME/.bashrc" "$sh_block"
# A login bash reads .bash_profile instead of .profile when it exists.
[ -f "$HOME/.bash_profile" ] && update_file "$HOME/.bash_profile" "$sh_block"
update_file "${ZDOTDIR:-$HOME}/.zshrc" "$sh_block"
update_file "${XDG_CONFIG_HOME:-$HOME/.config}/fish/conf.d/plovex-cli.fish" "$fish_block"

case ":${PATH:-}:" in
  *":$bin_dir:"*) printf '✓ 当前 PATH 已包含 %s\n' "$bin_dir" ;;
  *) [ "$changed" = 1 ] && printf '请重新打开终端，或在当前终端执行 export PATH="%s:$PATH"\n' "$bin_dir" ;;
esac
exit "$status"
