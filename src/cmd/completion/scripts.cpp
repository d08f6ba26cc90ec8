// Completion scripts. Each script carries the command tree as a table keyed
// by command path ("plovex-cli page goto"): the child commands, the flags,
// which flags take a separate value word, the values a flag accepts and the
// words a positional argument accepts. At completion time the script walks
// the words typed so far through that table to find the current command, then
// offers the values of the flag just typed (files when the flag names no
// values), its flags (for a word starting with "-"), or its child commands
// and argument words.
#include <string>
#include <vector>

#include "cmd/completion/completion.h"

namespace cmd::completion {
namespace {

using cmdutil::Command;
using cmdutil::Flag;

struct Completion {
  std::string name;  // "api", "--format", "-q"
  std::string desc;
};

struct Node {
  std::string path;
  std::vector<Completion> commands;
  std::vector<Completion> flags;        // long and short spellings
  std::vector<std::string> value;  // spellings that take the next word as value
  std::vector<const Flag*> raw;    // visible flags (for fish)
  // Spellings of value flags that name their values, with those values.
  std::vector<std::pair<std::string, std::vector<std::string>>> values;
  std::vector<std::string> args;   // words a positional argument accepts
};

std::string oneLine(std::string s) {
  for (char& c : s) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return s;
}

void collect(const Command& cmd, const std::string& path, std::vector<Node>& out) {
  Node n;
  n.path = path;
  for (const Command* c : cmd.SortedCommands()) {
    if (!c->Hidden()) n.commands.push_back({c->Name(), oneLine(c->Short())});
  }
  for (const Flag* f : cmd.AllFlags()) {
    if (f->Hidden()) continue;
    n.raw.push_back(f);
    n.flags.push_back({"--" + f->Name(), oneLine(f->Usage())});
    if (!f->TakesNoValueWord()) n.value.push_back("--" + f->Name());
    if (!f->TakesNoValueWord() && !f->Values().empty()) n.values.push_back({"--" + f->Name(), f->Values()});
    if (!f->Shorthand().empty()) {
      n.flags.push_back({"-" + f->Shorthand(), oneLine(f->Usage())});
      if (!f->TakesNoValueWord()) n.value.push_back("-" + f->Shorthand());
      if (!f->TakesNoValueWord() && !f->Values().empty()) n.values.push_back({"-" + f->Shorthand(), f->Values()});
    }
  }
  n.args = cmd.ArgValues();
  out.push_back(std::move(n));
  for (const Command* c : cmd.SortedCommands()) {
    if (!c->Hidden()) collect(*c, path + " " + c->Name(), out);
  }
}

std::vector<Node> tree(const Command& root) {
  std::vector<Node> out;
  collect(root, root.Name(), out);
  return out;
}

// A shell identifier made from the program name ("plovex-cli" -> "plovex_cli").
std::string ident(const Command& root) {
  std::string s = root.Name();
  for (char& c : s) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return s;
}

// Text inside POSIX single quotes.
std::string sq(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string joinNames(const std::vector<Completion>& v) {
  std::string out;
  for (const auto& e : v) out += (out.empty() ? "" : " ") + e.name;
  return out;
}

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& e : v) out += (out.empty() ? "" : " ") + e;
  return out;
}

}  // namespace

std::string GenBash(const Command& root) {
  const std::string id = ident(root), name = root.Name();
  std::string s = "# bash completion for " + name + "\n\n";
  s += "__" + id + "_words()\n{\n    case \"$1\" in\n";
  for (const Node& n : tree(root)) {
    s += "        " + sq(n.path) + ")\n";
    s += "            __cmds=" + sq(joinNames(n.commands)) + "\n";
    s += "            __flags=" + sq(joinNames(n.flags)) + "\n";
    s += "            __vflags=" + sq(join(n.value)) + "\n";
    s += "            __args=" + sq(join(n.args)) + "\n";
    s += "            ;;\n";
  }
  s += "        *)\n            __cmds=''\n            __flags=''\n            __vflags=''\n            __args=''\n"
       "            ;;\n";
  s += "    esac\n}\n\n";
  // The values of a flag: "<command path> <flag spelling>" -> words.
  s += "__" + id + "_values()\n{\n    case \"$1\" in\n";
  for (const Node& n : tree(root)) {
    for (const auto& [flag, values] : n.values) {
      s += "        " + sq(n.path + " " + flag) + ") __vals=" + sq(join(values)) + " ;;\n";
    }
  }
  s += "        *) __vals='' ;;\n    esac\n}\n\n";
  s += "__" + id + "_complete()\n{\n";
  s += R"(    local cur word cpath i skip=0 vflag='' __cmds __flags __vflags __args __vals
    cur="${COMP_WORDS[COMP_CWORD]}"
    cpath=)" + sq(name) + R"(
    __ID_words "$cpath"
    for ((i = 1; i < COMP_CWORD; i++)); do
        word="${COMP_WORDS[i]}"
        if ((skip)); then
            skip=0
            continue
        fi
        case "$word" in
            --*=*) continue ;;
            -*)
                case " $__vflags " in *" $word "*) skip=1 vflag="$word" ;; esac
                continue
                ;;
        esac
        case " $__cmds " in
            *" $word "*)
                cpath="$cpath $word"
                __ID_words "$cpath"
                ;;
        esac
    done
    COMPREPLY=()
    if ((skip)); then
        # The value of the flag just typed: its values, else files.
        __ID_values "$cpath $vflag"
        if [[ -n "$__vals" ]]; then
            compopt +o default 2>/dev/null
            COMPREPLY=($(compgen -W "$__vals" -- "$cur"))
        fi
        return 0
    fi
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "$__flags" -- "$cur"))
    else
        COMPREPLY=($(compgen -W "$__cmds $__args" -- "$cur"))
    fi
    return 0
}

complete -o default -F __ID_complete )" + name + "\n";
  std::string out;
  for (size_t pos = 0;;) {
    size_t at = s.find("__ID_", pos);
    if (at == std::string::npos) {
      out += s.substr(pos);
      break;
    }
    out += s.substr(pos, at - pos) + "__" + id + "_";
    pos = at + 5;
  }
  return out;
}

std::string GenZsh(const Command& root) {
  const std::string id = ident(root), name = root.Name();
  auto described = [](const std::vector<Completion>& v) {
    std::string out;
    for (const auto& e : v) {
      std::string d = e.desc;
      out += " " + sq(e.name + (d.empty() ? "" : ":" + d));
    }
    return out;
  };
  std::string s = "#compdef " + name + "\n# zsh completion for " + name + "\n\n";
  s += "__" + id + "_words() {\n  case \"$1\" in\n";
  for (const Node& n : tree(root)) {
    s += "    (" + sq(n.path) + ")\n";
    s += "      cmds=(" + described(n.commands) + " )\n";
    s += "      flags=(" + described(n.flags) + " )\n";
    s += "      vflags=(" + join(n.value) + ")\n";
    s += "      args=(" + join(n.args) + ")\n";
    s += "      ;;\n";
  }
  s += "    (*)\n      cmds=()\n      flags=()\n      vflags=()\n      args=()\n      ;;\n  esac\n}\n\n";
  s += "__" + id + "_values() {\n  case \"$1\" in\n";
  for (const Node& n : tree(root)) {
    for (const auto& [flag, values] : n.values) s += "    (" + sq(n.path + " " + flag) + ") vals=(" + join(values) + ") ;;\n";
  }
  s += "    (*) vals=() ;;\n  esac\n}\n\n";
  s += "_" + id + "() {\n";
  s += "  local cpath=" + sq(name) + " word i skip=0 vflag=''\n";
  s += "  local -a cmds flags vflags args vals names\n";
  s += "  __" + id + "_words \"$cpath\"\n";
  s += R"(  for ((i = 2; i < CURRENT; i++)); do
    word="${words[i]}"
    if (( skip )); then
      skip=0
      continue
    fi
    case "$word" in
      (--*=*) continue ;;
      (-*)
        (( ${vflags[(Ie)$word]} )) && skip=1 && vflag="$word"
        continue
        ;;
    esac
    names=("${(@)cmds%%:*}")
    if (( ${names[(Ie)$word]} )); then
      cpath="$cpath $word"
)";
  s += "      __" + id + "_words \"$cpath\"\n";
  s += R"(    fi
  done
  if (( skip )); then
    # The value of the flag just typed: its values, else files.
)";
  s += "    __" + id + "_values \"$cpath $vflag\"\n";
  s += R"(    if (( ${#vals} )); then
      compadd -a vals
    else
      _files
    fi
    return
  fi
  if [[ "${words[CURRENT]}" == -* ]]; then
    _describe -t flags 'flag' flags
  else
    _describe -t commands 'command' cmds
    (( ${#args} )) && compadd -a args
  fi
}

)";
  s += "if [[ \"${funcstack[1]}\" == \"_" + id + "\" ]]; then\n  _" + id + " \"$@\"\n";
  s += "elif (( $+functions[compdef] )); then\n  compdef _" + id + " " + name + "\nfi\n";
  return s;
}

namespace {
// Text inside fish single quotes.
std::string fq(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}
}  // namespace

std::string GenFish(const Command& root) {
  const std::string id = ident(root), name = root.Name();
  std::string s = "# fish completion for " + name + "\n\n";
  s += "function __" + id + "_words\n    switch $argv[1]\n";
  for (const Node& n : tree(root)) {
    s += "        case " + fq(n.path) + "\n";
    s += "            set -g __" + id + "_cmds " + joinNames(n.commands) + "\n";
    s += "            set -g __" + id + "_vflags " + join(n.value) + "\n";
  }
  s += "        case '*'\n            set -g __" + id + "_cmds\n            set -g __" + id + "_vflags\n";
  s += "    end\nend\n\n";
  std::string body = R"(function __ID_path
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l cpath NAME
    set -l skip 0
    __ID_words $cpath
    for word in $tokens
        if test $skip -eq 1
            set skip 0
            continue
        end
        switch $word
            case '--*=*'
                continue
            case '-*'
                if contains -- $word $__ID_vflags
                    set skip 1
                end
                continue
        end
        if contains -- $word $__ID_cmds
            set cpath "$cpath $word"
            __ID_words $cpath
        end
    end
    echo $cpath
end

function __ID_at
    set -l line (commandline -pc)
    if test "$line" != "$__ID_cache_line"; or not set -q __ID_cache_path
        set -g __ID_cache_line "$line"
        set -g __ID_cache_path (__ID_path)
    end
    test "$__ID_cache_path" = "$argv[1]"
end

complete -c NAME -f
)";
  std::string expanded;
  for (size_t i = 0; i < body.size();) {
    if (body.compare(i, 4, "__ID") == 0) {
      expanded += "__" + id;
      i += 4;
    } else if (body.compare(i, 4, "NAME") == 0) {
      expanded += name;
      i += 4;
    } else {
      expanded += body[i++];
    }
  }
  s += expanded;
  for (const Node& n : tree(root)) {
    std::string cond = " -n " + fq("__" + id + "_at " + fq(n.path));
    for (const auto& c : n.commands) {
      s += "complete -c " + name + cond + " -a " + fq(c.name) + " -d " + fq(c.desc) + "\n";
    }
    if (!n.args.empty()) s += "complete -c " + name + cond + " -a " + fq(join(n.args)) + "\n";
    for (const Flag* f : n.raw) {
      s += "complete -c " + name + cond;
      if (!f->Shorthand().empty()) s += " -s " + f->Shorthand();
      s += " -l " + f->Name();
      // A flag that names its values offers them and nothing else.
      if (!f->TakesNoValueWord() && !f->Values().empty()) {
        s += " -x -a " + fq(join(f->Values()));
      } else if (!f->TakesNoValueWord()) {
        s += " -r";
      }
      s += " -d " + fq(oneLine(f->Usage())) + "\n";
    }
  }
  return s;
}

namespace {
// Text inside PowerShell single quotes.
std::string pq(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string psEntries(const std::vector<Completion>& v) {
  std::string out = "@(";
  for (size_t i = 0; i < v.size(); ++i) {
    out += (i ? ", " : "") + std::string("@{ N = ") + pq(v[i].name) + "; D = " +
           pq(v[i].desc.empty() ? v[i].name : v[i].desc) + " }";
  }
  return out + ")";
}
}  // namespace

std::string GenPowerShell(const Command& root) {
  const std::string name = root.Name();
  std::string s = "# powershell completion for " + name + "\n\n";
  s += "Register-ArgumentCompleter -Native -CommandName " + pq(name) + " -ScriptBlock {\n";
  s += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n";
  s += "    $tree = @{\n";
  for (const Node& n : tree(root)) {
    std::string values = "@(";
    for (size_t i = 0; i < n.value.size(); ++i) values += (i ? ", " : "") + pq(n.value[i]);
    values += ")";
    s += "        " + pq(n.path) + " = @{\n";
    s += "            Commands = " + psEntries(n.commands) + "\n";
    s += "            Flags = " + psEntries(n.flags) + "\n";
    s += "            ValueFlags = " + values + "\n";
    std::string named = "@{";
    for (size_t i = 0; i < n.values.size(); ++i) {
      named += (i ? "; " : " ") + pq(n.values[i].first) + " = @(";
      for (size_t k = 0; k < n.values[i].second.size(); ++k) named += (k ? ", " : "") + pq(n.values[i].second[k]);
      named += ")";
    }
    named += n.values.empty() ? "}" : " }";
    std::string args = "@(";
    for (size_t i = 0; i < n.args.size(); ++i) args += (i ? ", " : "") + pq(n.args[i]);
    args += ")";
    s += "            Values = " + named + "\n";
    s += "            Args = " + args + "\n";
    s += "        }\n";
  }
  s += "    }\n\n";
  s += "    $path = " + pq(name) + "\n";
  s += R"(    $skip = $false
    $vflag = ''
    $elements = $commandAst.CommandElements
    for ($i = 1; $i -lt $elements.Count; $i++) {
        $el = $elements[$i]
        if ($el.Extent.EndOffset -ge $cursorPosition) { break }
        $word = $el.ToString()
        if ($skip) { $skip = $false; continue }
        if ($word -like '--*=*') { continue }
        if ($word.StartsWith('-')) {
            if ($tree[$path].ValueFlags -contains $word) { $skip = $true; $vflag = $word }
            continue
        }
        foreach ($c in $tree[$path].Commands) {
            if ($c.N -eq $word) { $path = "$path $word"; break }
        }
    }
    $node = $tree[$path]
    if ($skip) {
        if (-not $node.Values.ContainsKey($vflag)) { return }
        $candidates = @($node.Values[$vflag] | ForEach-Object { @{ N = $_; D = $_ } })
    } elseif ("$wordToComplete".StartsWith('-')) {
        $candidates = $node.Flags
    } else {
        $candidates = @($node.Commands) + @($node.Args | ForEach-Object { @{ N = $_; D = $_ } })
    }
    foreach ($c in $candidates) {
        if ($c.N -like "$wordToComplete*") {
            [System.Management.Automation.CompletionResult]::new($c.N, $c.N, 'ParameterValue', $c.D)
        }
    }
}
)";
  return s;
}

}  // namespace cmd::completion
