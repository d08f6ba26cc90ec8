// What a jq filter sent by a remote caller may reach on this machine.
//
// A relayed run's filter is written by someone else. jq can read files
// through its module system (`import "x" as $v {search: "/dir"}` loads
// /dir/x.json as data, `include` and `modulemeta` read .jq files), so such a
// filter is checked before it runs and its engine, which already runs in a
// forked child, is cut off from the filesystem before it compiles anything.
#pragma once

#include <string_view>

#include "internal/base/error.h"

namespace output::jqsandbox {

// Refuses an expression with an `import` or `include` directive (a
// keyword, not an object key, field or variable of that name) with
// "import and include cannot be used in a relayed run ...". Strings and
// comments are skipped, so `"import"` or `# include` pass. The check is for
// a clear message; SealFilesystem is what keeps files out of reach.
base::Error RefuseModuleLoading(std::string_view expression);

enum class SealMethod { Landlock, Seccomp };

// The Landlock ABI version this kernel offers; 0 when it offers none.
int LandlockABI();

// Cuts the calling process off from the filesystem for good: no file or
// directory can be opened, created or removed afterwards (descriptors
// already open stay usable). Landlock when the kernel offers it (with TCP
// bind/connect and signals to other processes denied where its ABI knows
// them), else a seccomp filter that fails every open call with EACCES.
// Meant for a forked child that runs nothing else; the method used, or why
// neither could be applied.
base::Result<SealMethod> SealFilesystem();
// The same with one given method (for tests of each).
base::Error SealWith(SealMethod method);

}  // namespace output::jqsandbox
