// What a relayed jq filter may reach: the refusal of module directives and
// the seal that keeps the engine's child away from the filesystem.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "internal/output/jq_sandbox.h"
#include "internal/sys/process.h"

namespace output::jqsandbox {
namespace {

// The refused words are also ordinary text in places, so each directive has look-alikes that must
// pass: an object key, a field after a dot, string text, a comment, part of a longer name, a name
// after "::". Code inside a string interpolation counts as code again, so "\(import ...)" is
// refused while "include \(.)" passes.
TEST(RefuseModuleLoading, DirectivesAreRefusedWhereverTheWordIsNotOne) {
  // Rows whose filter contains )" use the jq delimiter, since a plain raw string would end at that
  // point.
  struct Case {
    const char* expression;
    const char* refused;  // the word named, or nullptr when it passes
  } cases[] = {
      {R"(import "creds" as $c {search: "/some/dir"}; $c)", "import"},
      {R"(import "m" as m; m::f)", "import"},
      {R"(include "m"; .)", "include"},
      {"  # a comment\n\timport \"x\" as $x; $x", "import"},
      {R"(module {a: 1}; import "x" as $x; $x)", "import"},
      {R"(include@base64 "x"; .)", "include"},
      {R"jq("\(import "x" as $x; $x)")jq", "import"},  // code inside an interpolation
      {R"({import: 1, include : 2})", nullptr},
      {R"(.import, .include, $__loc__)", nullptr},
      {R"("import \"x\" as $c; $c")", nullptr},
      {"# import \"x\" as $c;\n.", nullptr},
      {R"jq("a \("b" + "import") c" | @text "include \(.)")jq", nullptr},
      {R"(def importer: 1; def includes: 2; importer + includes)", nullptr},
      {R"(a::import)", nullptr},
      {R"("\\" | ascii)", nullptr},
  };
  for (const Case& c : cases) {
    base::Error err = RefuseModuleLoading(c.expression);
    // A base::Error is true when it holds a failure. The continue is needed because the wording
    // check below would build a std::string from a null pointer.
    if (c.refused == nullptr) {
      EXPECT_FALSE(err) << c.expression << ": " << err.message();
      continue;
    }
    EXPECT_EQ(err.message(), std::string(c.refused) +
                                 " cannot be used in a relayed run: the filter may not read files on the terminal")
        << c.expression;
  }
}

// Seals a forked child with `method` and reports what opening a readable
// file and creating one gave (errno, 0 for success) and whether a
// descriptor opened before still works.
std::string afterSeal(SealMethod method, const std::string& readable, const std::string& dir) {
  // The seal cannot be lifted from a process once applied, so a forked child takes it and this
  // process can still create, check and remove files.
  auto child = base::process::ForkCall([&](int out) -> int {
    // A failed seal is sent back as text, so the caller's comparison fails and shows the cause.
    if (base::Error err = SealWith(method)) {
      std::string text = "seal failed: " + err.message();
      (void)!::write(out, text.data(), text.size());
      return 0;
    }
    int r = ::open(readable.c_str(), O_RDONLY | O_CLOEXEC);
    // errno is saved at once because the second open may overwrite it.
    int readErr = r < 0 ? errno : 0;
    int w = ::open((dir + "/new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    int writeErr = w < 0 ? errno : 0;
    char text[64];
    int n = std::snprintf(text, sizeof text, "read=%d create=%d", readErr, writeErr);
    // This descriptor was opened before the seal, so a report that reaches the parent also proves
    // that such descriptors still work.
    return ::write(out, text, static_cast<size_t>(n)) == n ? 0 : 1;
  });
  if (!child) return "fork failed: " + child.error().message();
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = ::read((*child)->StdoutFd(), buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  (void)(*child)->Wait();
  return got;
}

TEST(SealFilesystem, NoFileCanBeOpenedOrCreatedAfterwards) {
  char tmpl[] = "/tmp/plovex-seal-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string secret = dir + "/secret.json";
  // The file exists and is readable before the seal, so a refused read cannot be mistaken for a
  // missing file, which would give ENOENT.
  std::FILE* f = std::fopen(secret.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("{\"token\":\"s3cret\"}", f);
  std::fclose(f);

  const std::string denied = "read=" + std::to_string(EACCES) + " create=" + std::to_string(EACCES);
  if (LandlockABI() > 0) {
    EXPECT_EQ(afterSeal(SealMethod::Landlock, secret, dir), denied);
  } else {
    std::printf("this kernel offers no Landlock: only the seccomp seal is checked\n");
  }
  EXPECT_EQ(afterSeal(SealMethod::Seccomp, secret, dir), denied);
  // This process is not sealed, so it sees the directory as it really is and would find a file
  // that the child had created.
  EXPECT_NE(::access((dir + "/new").c_str(), F_OK), 0);
  ::unlink(secret.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace output::jqsandbox
