// Tests for URL: RFC 3986 resolution, parts, rejection of invalid text, equality, file URLs,
// path components, appending and percent-encoding.
#include "nk/foundation/url.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "nk/foundation/array.hpp"
#include "nk/foundation/number.hpp"

namespace nk {
namespace {

using ::testing::ElementsAreArray;

// nullptr in a table stands for nil.
std::optional<std::string> text(const Ref<String>& s) {
  if (!s) return std::nullopt;
  return s->utf8();
}
std::optional<std::string> expect(const char* s) {
  if (!s) return std::nullopt;
  return std::string(s);
}
std::optional<std::vector<std::string>> components(const Ref<Array>& a) {
  if (!a) return std::nullopt;
  std::vector<std::string> out;
  for (const Id& x : *a) out.push_back(cast<String>(x)->utf8());
  return out;
}
Ref<URL> url(const char* s) {
  Ref<URL> u = URL::fromString(s);
  EXPECT_TRUE(u) << s;
  return u;
}

// Every example of RFC 3986 section 5.4 against its base.
TEST(URLResolution, RFC3986Examples) {
  // clang-format off
  // Each relative text and its resolved form.
  const std::pair<const char*, const char*> rows[] = {
      // Normal examples.
      {"g:h", "g:h"}, {"g", "http://a/b/c/g"}, {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"}, {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"}, {"g?y#s", "http://a/b/c/g?y#s"}, {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"}, {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"}, {"./", "http://a/b/c/"},
      {"..", "http://a/b/"}, {"../", "http://a/b/"}, {"../g", "http://a/b/g"},
      {"../..", "http://a/"}, {"../../", "http://a/"}, {"../../g", "http://a/g"},
      // Abnormal examples.
      {"../../../g", "http://a/g"}, {"../../../../g", "http://a/g"}, {"/./g", "http://a/g"},
      {"/../g", "http://a/g"}, {"g.", "http://a/b/c/g."}, {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."}, {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"}, {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"}, {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"}, {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  // clang-format on
  ASSERT_EQ(std::size(rows), 42u);
  Ref<URL> base = url("http://a/b/c/d;p?q");
  for (const auto& [relative, absolute] : rows) {
    Ref<URL> u = URL::fromStringRelativeTo(relative, base.get());
    ASSERT_TRUE(u) << relative;
    EXPECT_EQ(text(u->absoluteString()), absolute) << relative;
    EXPECT_EQ(text(u->relativeString()), relative);
    EXPECT_EQ(u->baseURL(), base) << "an absolute text keeps its base too: " << relative;
    EXPECT_EQ(text(u->absoluteURL()->absoluteString()), absolute);
    EXPECT_FALSE(u->absoluteURL()->baseURL());
  }
}

// The parts of a relative URL are those of its resolved form; bases may chain.
TEST(URLResolution, PartsComeFromTheAbsoluteForm) {
  Ref<URL> base = url("http://u@a:81/b/c/d;p?q");
  Ref<URL> u = URL::fromStringRelativeTo("../g%20h?y#s", base.get());
  ASSERT_TRUE(u);
  EXPECT_EQ(text(u->host()), "a");
  EXPECT_EQ(text(u->user()), "u");
  EXPECT_EQ(u->port(), 81);
  EXPECT_EQ(text(u->path()), "/b/g h");
  EXPECT_EQ(text(u->query()), "y");
  EXPECT_EQ(text(u->fragment()), "s");
  // A base that is itself relative resolves through its own base.
  Ref<URL> middle = URL::fromStringRelativeTo("x/y/", base.get());
  EXPECT_EQ(text(URL::fromStringRelativeTo("../z", middle.get())->absoluteString()),
            "http://u@a:81/b/c/x/z");
  // A base without a scheme cannot resolve: the text stands as it is.
  Ref<URL> leaf = URL::fromStringRelativeTo("../z", url("a/b").get());
  ASSERT_TRUE(leaf);
  EXPECT_EQ(text(leaf->absoluteString()), "../z");
  EXPECT_TRUE(URL::fromStringRelativeTo("", url("a/b").get())->absoluteURL());
  // Without a base, absoluteURL is the URL itself.
  Ref<URL> plain = url("http://h/");
  EXPECT_EQ(plain->absoluteURL(), plain);
  EXPECT_EQ(plain->absoluteString(), plain->relativeString());
}

struct PartsRow {
  const char* url;
  const char *scheme, *user, *password, *host;
  std::optional<long> port;
  const char *path, *query, *fragment;
};

// Each part as the platform reports it: decoding, case, brackets, empty versus absent.
TEST(URLParts, OfManyURLs) {
  constexpr const char* N = nullptr;
  // clang-format off
  const PartsRow rows[] = {
      // url                               scheme   user  pass   host   port  path   query  fragment
      {"http://[::1]:8080/x",               "http",  N,    N,     "::1", 8080, "/x",  N,     N},
      {"https://u:p%40ss@Example.COM:443/a/b/?q=1&r#frag",
                                            "https", "u",  "p@ss", "Example.COM", 443, "/a/b", "q=1&r", "frag"},
      {"HTTP://h:/",                        "HTTP",  N,    N,     "h",   {},   "/",   N,     N},
      {"https://h/p?",                      "https", N,    N,     "h",   {},   "/p",  "",    N},
      {"https://h/p#",                      "https", N,    N,     "h",   {},   "/p",  N,     ""},
      {"http://h/p?a%20b#c%20d",            "http",  N,    N,     "h",   {},   "/p",  "a%20b", "c%20d"},
      {"http://h",                          "http",  N,    N,     "h",   {},   "",    N,     N},
      {"http://u@h:0080",                   "http",  "u",  N,     "h",   80,   "",    N,     N},
      {"http://u:@h/",                      "http",  "u",  "",    "h",   {},   "/",   N,     N},
      {"http://h/a%20b/c%2Fd",              "http",  N,    N,     "h",   {},   "/a b/c/d", N, N},
      {"http://h/caf%C3%A9/",               "http",  N,    N,     "h",   {},   "/café", N,   N},
      {"http://h//",                        "http",  N,    N,     "h",   {},   "/",   N,     N},
      {"http://h/%FF",                      "http",  N,    N,     "h",   {},   N,     N,     N},
      {"http://192.168.0.1:1/",             "http",  N,    N,     "192.168.0.1", 1, "/", N,  N},
      {"file:///tmp/x/",                    "file",  N,    N,     N,     {},   "/tmp/x", N,  N},
      {"mailto:a@b.c",                      "mailto", N,   N,     N,     {},   "a@b.c", N,   N},
      {"a/b/?x",                            N,       N,    N,     N,     {},   "a/b", "x",   N},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    Ref<URL> u = url(r.url);
    ASSERT_TRUE(u);
    EXPECT_EQ(text(u->scheme()), expect(r.scheme));
    EXPECT_EQ(text(u->user()), expect(r.user));
    EXPECT_EQ(text(u->password()), expect(r.password));
    EXPECT_EQ(text(u->host()), expect(r.host));
    EXPECT_EQ(u->port(), r.port);
    EXPECT_EQ(static_cast<bool>(u->portNumber()), r.port.has_value());
    if (r.port) {
      EXPECT_EQ(u->portNumber()->longValue(), *r.port);
    }
    EXPECT_EQ(text(u->path()), expect(r.path));
    EXPECT_EQ(text(u->query()), expect(r.query));
    EXPECT_EQ(text(u->fragment()), expect(r.fragment));
    EXPECT_EQ(text(u->absoluteString()), r.url);
  }
}

// Text that is not a valid URL gives nil, however it arrives.
TEST(URLParsing, RejectsInvalidText) {
  // clang-format off
  const std::string_view bad[] = {
      "", " ", "http://h/a b", "http://h/é", "http://h/%zz", "http://h/%4", "http://h/%",
      "http://h/?q=%g0", "http://h:8080:9/", "http://[::1/", "http://h/a#b#c", "http://h/<>",
      "ht tp://h", "http://h/a\\b", std::string_view("http://h/a\0b", 12),
      "http://h:99999999999999999999/",
  };
  // clang-format on
  for (std::string_view s : bad) {
    EXPECT_FALSE(URL::fromString(s)) << s;
    if (Ref<String> str = String::fromUTF8(s)) {
      EXPECT_FALSE(URL::fromString(str.get())) << s;
    }
  }
  EXPECT_FALSE(URL::fromString(static_cast<const String*>(nullptr)));
  // Non-ASCII units are refused even when they would fit in one byte.
  EXPECT_FALSE(URL::fromString(String::fromLatin1("http://h/\xE9").get()));
  // An empty text is valid only against a base.
  EXPECT_TRUE(URL::fromStringRelativeTo("", url("http://h/a").get()));
  EXPECT_FALSE(URL::fromStringRelativeTo("a b", url("http://h/a").get()));
}

// Equality is by relative text and base, with a hash that agrees.
TEST(URLEquality, RelativeTextAndBase) {
  Ref<URL> absolute = url("http://a/b");
  Ref<URL> relative = URL::fromStringRelativeTo("b", url("http://a/").get());
  ASSERT_TRUE(relative);
  EXPECT_EQ(text(relative->absoluteString()), text(absolute->absoluteString()));
  EXPECT_FALSE(absolute->isEqual(relative.get()));
  EXPECT_FALSE(relative->isEqual(absolute.get()));

  Ref<URL> again = URL::fromStringRelativeTo(NK_STR("b"), url("http://a/").get());
  EXPECT_TRUE(relative->isEqual(again.get()));
  EXPECT_EQ(relative->hash(), again->hash());
  EXPECT_FALSE(relative->isEqual(URL::fromStringRelativeTo("b", url("http://c/").get()).get()));

  EXPECT_TRUE(absolute->isEqual(url("http://a/b").get()));
  EXPECT_EQ(absolute->hash(), url("http://a/b")->hash());
  EXPECT_FALSE(absolute->isEqual(url("http://a/b/").get()));
  EXPECT_FALSE(absolute->isEqual(url("HTTP://a/b").get()));
  EXPECT_FALSE(absolute->isEqual(String::fromUTF8("http://a/b").get()));

  // A URL made from a mutable string does not change with it.
  auto m = make<MutableString>(NK_STR("http://a/b"));
  Ref<URL> fromMutable = URL::fromString(m.get());
  m->appendUTF8("c");
  EXPECT_EQ(text(fromMutable->relativeString()), "http://a/b");
  EXPECT_TRUE(fromMutable->isEqual(absolute.get()));
  EXPECT_EQ(absolute->copy(), absolute);
  EXPECT_TRUE(absolute->conformsToCopying());
}

// The description is the relative text, then " -- " and the base's description.
TEST(URLEquality, Description) {
  EXPECT_EQ(text(url("http://a/b?c#d")->description()), "http://a/b?c#d");
  Ref<URL> base = url("http://a/");
  Ref<URL> middle = URL::fromStringRelativeTo("b/", base.get());
  EXPECT_EQ(text(middle->description()), "b/ -- http://a/");
  EXPECT_EQ(text(URL::fromStringRelativeTo("c", middle.get())->description()),
            "c -- b/ -- http://a/");
}

// File URLs: encoding, directories, relative paths against the current directory.
TEST(FileURL, FromPath) {
  Ref<URL> encoded = URL::fileURLWithPath(String::fromUTF8("/a b/c%d/é;x?#").get(), false);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(text(encoded->absoluteString()), "file:///a%20b/c%25d/%C3%A9%3Bx%3F%23");
  EXPECT_EQ(text(encoded->path()), "/a b/c%d/é;x?#");
  EXPECT_TRUE(encoded->isFileURL());
  EXPECT_FALSE(encoded->host());
  // Directories get a trailing slash that path() leaves out.
  Ref<URL> directory = URL::fileURLWithPath("/a/b", true);
  EXPECT_EQ(text(directory->absoluteString()), "file:///a/b/");
  EXPECT_EQ(text(directory->path()), "/a/b");
  EXPECT_EQ(text(URL::fileURLWithPath("/a/b/", false)->absoluteString()), "file:///a/b/");
  EXPECT_EQ(text(URL::fileURLWithPath("/", true)->absoluteString()), "file:///");
  // A relative path is kept relative to the current directory.
  const std::string cwd = std::filesystem::current_path().native();
  Ref<URL> u = URL::fileURLWithPath("x:y/z", false);
  ASSERT_TRUE(u);
  EXPECT_EQ(text(u->relativeString()), "x%3Ay/z");
  ASSERT_TRUE(u->baseURL());
  EXPECT_EQ(text(u->baseURL()->path()), cwd);
  EXPECT_EQ(text(u->path()), (cwd == "/" ? "" : cwd) + "/x:y/z");
  EXPECT_EQ(text(URL::fileURLWithPath("", false)->path()), cwd);
  // Without the flag the file system decides.
  const auto dir =
      std::filesystem::temp_directory_path() / ("nk_url_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "file") << "x";
  EXPECT_EQ(text(URL::fileURLWithPath((dir / "sub").native())->absoluteString()),
            "file://" + (dir / "sub").native() + "/");
  EXPECT_EQ(text(URL::fileURLWithPath((dir / "file").native())->absoluteString()),
            "file://" + (dir / "file").native());
  Ref<URL> base = URL::fileURLWithPath(dir.native(), true);
  EXPECT_EQ(text(base->URLByAppendingPathComponent(NK_STR("sub"))->lastPathComponent()), "sub");
  EXPECT_EQ(text(base->URLByAppendingPathComponent(NK_STR("sub"))->absoluteString()),
            text(base->absoluteString()).value() + "sub/");
  EXPECT_EQ(text(base->URLByAppendingPathComponent(NK_STR("file"))->absoluteString()),
            text(base->absoluteString()).value() + "file");
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(url("FILE:///x")->isFileURL());
  EXPECT_FALSE(url("http://h/")->isFileURL());
  EXPECT_FALSE(url("files:/x")->isFileURL());
  EXPECT_FALSE(url("fil:x")->isFileURL());
  EXPECT_FALSE(url("/x")->isFileURL());
}

// Segments are decoded one by one; "/" leads absolute paths; empty segments are skipped.
TEST(URLPathComponents, AndLastComponent) {
  using V = std::vector<std::string>;
  // Each URL, its path components and its last path component.
  const std::tuple<const char*, std::optional<V>, const char*> rows[] = {
      {"http://h/a/b%20c/", V{"/", "a", "b c"}, "b c"},
      {"http://h/", V{"/"}, "/"},
      {"http://h", std::nullopt, ""},
      {"http://h//a//b", V{"/", "a", "b"}, "b"},
      {"http://h/a%2Fb?x/y#z/w", V{"/", "a/b"}, "a/b"},
      {"a/b", V{"a", "b"}, "b"},
      {"http://h/%FF/x", std::nullopt, "x"},
      {"http://h/x/%FF", std::nullopt, nullptr},
  };
  for (const auto& [string, expected, last] : rows) {
    Ref<URL> u = url(string);
    EXPECT_EQ(components(u->pathComponents()), expected) << string;
    EXPECT_EQ(text(u->lastPathComponent()), expect(last)) << string;
  }
  Ref<URL> relative = URL::fromStringRelativeTo("g", url("http://a/b/c").get());
  EXPECT_THAT(components(relative->pathComponents()).value(), ElementsAreArray({"/", "b", "g"}));
}

// Appending encodes the component, keeps query and fragment, and joins with one "/".
TEST(URLAppending, PathComponent) {
  // Each URL, the component, whether it is a directory, and the result.
  // clang-format off
  const std::tuple<const char*, const char*, bool, const char*> rows[] = {
      {"http://h/a", "b", false, "http://h/a/b"},   {"http://h/a/", "b", false, "http://h/a/b"},
      {"http://h", "b", false, "http://h/b"},       {"http://h?q", "b", true, "http://h/b/?q"},
      {"http://h/a", "b", true, "http://h/a/b/"},   {"http://h/a", "b/", true, "http://h/a/b/"},
      {"http://h/a", "/b", false, "http://h/a/b"},  {"http://h/a", "b/c", false, "http://h/a/b/c"},
      {"http://h/a", "", false, "http://h/a"},      {"http://h/a", "", true, "http://h/a/"},
      {"http://h", "", true, "http://h/"},          {"mailto:", "x", false, "mailto:x"},
      {"http://h/a?q#f", "b c", false, "http://h/a/b%20c?q#f"},
      {"http://h/a", "%;?#é", false, "http://h/a/%25%3B%3F%23%C3%A9"},
  };
  // clang-format on
  for (const auto& [string, component, isDirectory, result] : rows) {
    Ref<URL> u =
        url(string)->URLByAppendingPathComponent(String::fromUTF8(component).get(), isDirectory);
    ASSERT_TRUE(u) << string << " + " << component;
    EXPECT_EQ(text(u->absoluteString()), result) << string << " + " << component;
  }
  // A relative URL appends to its own text and keeps its base.
  Ref<URL> base = url("http://h/x/");
  Ref<URL> appended =
      URL::fromStringRelativeTo("d", base.get())->URLByAppendingPathComponent(NK_STR("e"), false);
  EXPECT_EQ(text(appended->relativeString()), "d/e");
  EXPECT_EQ(appended->baseURL(), base);
  EXPECT_EQ(text(appended->absoluteString()), "http://h/x/d/e");
  // A colon in a new first segment must not turn into a scheme.
  Ref<URL> q = URL::fromStringRelativeTo("?q", base.get())
                   ->URLByAppendingPathComponent(NK_STR("a:b"), false);
  EXPECT_EQ(text(q->scheme()), "http");
  EXPECT_EQ(text(q->path()), "/x/a:b");
  // Whatever the component, path() gives it back.
  const char* tricky[] = {"a b", "100%", "x?y#z", "é;ü", "[x]", "a:b@c", "~!$&'()*+,="};
  for (const char* c : tricky) {
    Ref<URL> u = url("http://h/d")->URLByAppendingPathComponent(String::fromUTF8(c).get());
    ASSERT_TRUE(u) << c;
    EXPECT_EQ(text(u->lastPathComponent()), c);
    EXPECT_EQ(text(u->path()), std::string("/d/") + c);
  }
  EXPECT_FALSE(url("http://h/")->URLByAppendingPathComponent(nullptr));
}

// Decoding refuses bad escapes and text that is not UTF-8 once decoded.
TEST(PercentEncoding, Decode) {
  EXPECT_EQ(URL::percentDecode("a%20b%2fc%C3%A9"), "a b/cé");
  EXPECT_EQ(URL::percentDecode(""), "");
  EXPECT_EQ(URL::percentDecode("%00"), std::string(1, '\0'));
  EXPECT_EQ(URL::percentDecode("%F0%9F%98%80"), "\xF0\x9F\x98\x80");
  for (const char* bad : {"%", "%4", "a%4g", "%zz", "%%41", "%FF", "%C3", "%C0%AF", "%ED%A0%80",
                          "%F4%90%80%80", "\xE9"}) {
    EXPECT_FALSE(URL::percentDecode(bad)) << bad;
  }
}

// Each set leaves its own characters alone, and encoded text decodes back.
TEST(PercentEncoding, Encode) {
  using A = URLAllowedCharacters;
  EXPECT_EQ(URL::percentEncode("a/b;c?d", A::kPath), "a/b%3Bc%3Fd");
  EXPECT_EQ(URL::percentEncode("a/b;c?d", A::kPathSegment), "a%2Fb%3Bc%3Fd");
  EXPECT_EQ(URL::percentEncode("a/b;c?d#", A::kQuery), "a/b;c?d%23");
  EXPECT_EQ(URL::percentEncode("u@h:p;[]", A::kUser), "u%40h%3Ap;%5B%5D");
  EXPECT_EQ(URL::percentEncode("[::1]", A::kHost), "[::1]");
  EXPECT_EQ(URL::percentEncode("é%", A::kFragment), "%C3%A9%25");
  std::string all;
  for (int c = 1; c < 128; ++c) all.push_back(static_cast<char>(c));
  all += "é";
  for (A set :
       {A::kPathSegment, A::kPath, A::kQuery, A::kFragment, A::kUser, A::kPassword, A::kHost}) {
    EXPECT_EQ(URL::percentDecode(URL::percentEncode(all, set)), all);
  }
  // A path-segment-encoded text is always a valid, single path segment.
  Ref<URL> u = URL::fromString("http://h/" + URL::percentEncode(all, A::kPathSegment));
  ASSERT_TRUE(u);
  EXPECT_EQ(text(u->lastPathComponent()), all);
  EXPECT_EQ(components(u->pathComponents())->size(), 2u);
}

}  // namespace
}  // namespace nk
