/*
 * Tests the line syntax, the reader's window and the merge through in-memory readers. Load runs
 * IniMerge with no cache and no output. Rewrite loads a text, edits the loaded tree, merges the
 * same text against it and checks that the output reads back as the merged tree. The rewrite cases
 * compare whole output texts, each named for the rule it shows.
 */
#include "qxpr/inifile_merge.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace qxpr {
namespace {

using namespace std::string_literals;

// A reader over `text`, handing it out in pieces of at most `piece` bytes to exercise the
// window on every boundary.
IniLineReader MemoryReader(const std::string& text, std::size_t piece = 4096) {
  // The position sits behind a shared pointer so the lambda needs no mutable state and every copy
  // the std::function makes advances the same count; the text is captured by reference and must
  // outlive the reader.
  auto pos = std::make_shared<std::size_t>(0);
  return IniLineReader([&text, pos, piece](char* dst, std::size_t n) -> long {
    // A read of 0 once the text is used up is what marks the end of input.
    const std::size_t take = std::min({n, piece, text.size() - *pos});
    std::memcpy(dst, text.data() + *pos, take);
    *pos += take;
    return static_cast<long>(take);
  });
}

IniTree Load(const std::string& text, std::size_t piece = 4096) {
  IniTree tree;
  IniLineReader reader = MemoryReader(text, piece);
  EXPECT_EQ(IniMerge(nullptr, reader, &tree, nullptr), QX_OK);
  return tree;
}

const IniKey* Find(IniTree& tree, std::string_view section, std::string_view key) {
  IniSection* s = IniFindSection(tree.sections, section);
  return s == nullptr ? nullptr : IniFindKey(s->keys, key);
}

std::string Value(IniTree& tree, std::string_view section, std::string_view key) {
  const IniKey* k = Find(tree, section, key);
  // The marker keeps a missing key apart from an empty value.
  return k == nullptr ? "<missing>" : k->value;
}

// Loads `text`, applies `edit` to the loaded tree, rewrites: returns the new file text.
template <typename Edit>
std::string Rewrite(const std::string& text, Edit edit) {
  IniTree cache = Load(text);
  edit(cache);
  IniTree fresh;
  std::string out;
  IniLineReader reader = MemoryReader(text);
  EXPECT_EQ(IniMerge(&cache, reader, &fresh, &out), QX_OK);
  // What was written reads back as the merged tree says.
  IniTree reread = Load(out);
  for (auto& [fs, section] : fresh.sections) {
    for (auto& [fk, key] : section.keys) EXPECT_EQ(Value(reread, section.name, key.name), key.value);
  }
  return out;
}

// Per the removal cases below, a null value removes the key, and a null key and value drop the
// whole section.
void Set(IniTree& t, std::string_view s, std::string_view k, std::string_view v) {
  t.Write(s, &k, &v);
}
void Unset(IniTree& t, std::string_view s, std::string_view k) { t.Write(s, &k, nullptr); }
void Drop(IniTree& t, std::string_view s) { t.Write(s, nullptr, nullptr); }

TEST(IniSyntaxTest, LinesAndNames) {
  // Traces: 0x1A is skipped like a blank before key; blanks inside the brackets belong to the
  // section name, so " abc " and "ABC " are two sections; '#' starts no comment; a lone quote is
  // too short to strip; [] and [abc are invalid lines and leave the current section unchanged.
  IniTree t = Load(
      "top = 1\r\n"
      "[ abc ]  trailing text\r\n"
      "  \t\x1a key =  spaced value  \r\n"
      "quoted = \"  padded  \"\r\n"
      "single='x'\r\n"
      "lonequote=\"\r\n"
      "#comment=1\r\n"
      ";skipped=1\r\n"
      "no equals sign\r\n"
      "[]\r\n"
      "[abc\r\n"
      "after=bad headers\r\n"
      "Ctl=a\x01" "b\r\n"
      "high=\xe9\xc7\r\n"
      "[ABC ]\r\n"
      "K=1\r\n");
  EXPECT_EQ(Value(t, "", "top"), "1");
  EXPECT_EQ(Value(t, " abc ", "KEY"), "spaced value");
  EXPECT_EQ(Value(t, " ABC ", "quoted"), "  padded  ");
  EXPECT_EQ(Value(t, " abc ", "single"), "x");
  EXPECT_EQ(Value(t, " abc ", "lonequote"), "\"");
  EXPECT_EQ(Value(t, " abc ", "#comment"), "1");
  EXPECT_EQ(Value(t, " abc ", ";skipped"), "<missing>");
  EXPECT_EQ(Value(t, " abc ", "after"), "bad headers");  // [] and [abc are no headers
  EXPECT_EQ(Value(t, " abc ", "ctl"), "a\x01" "b");
  EXPECT_EQ(Value(t, " abc ", "HIGH"), "\xe9\xc7");       // bytes, no folding above 0x7F
  EXPECT_EQ(Value(t, "abc ", "k"), "1");
  EXPECT_EQ(Find(t, "abc", "k"), nullptr);
  // The section keeps the spelling of its first header.
  EXPECT_EQ(IniFindSection(t.sections, " abc ")->name, " abc ");
}

TEST(IniSyntaxTest, TerminatorsNulAndWindow) {
  // The s suffix keeps the embedded NUL in the string, where a plain literal would end.
  IniTree t = Load("a=1\rb=2\nc=3\r\nd=4\n\0e=5\n"s);
  EXPECT_EQ(Value(t, "", "a"), "1");
  EXPECT_EQ(Value(t, "", "d"), "4");
  EXPECT_EQ(Value(t, "", "e"), "<missing>");  // a NUL at the start of a line ends the input

  // The window: a line of 20 479 bytes and its LF fits, one byte more does not.
  for (std::size_t piece : {4096u, 1000u}) {
    // With 1000-byte pieces, reads end at offsets that are no multiple of the window's 4096-byte
    // steps. Here 2 + 20477 bytes plus the LF make exactly 20480.
    const std::string fits = "k=" + std::string(20477, 'v') + "\nlast=1";
    IniTree ok = Load(fits, piece);
    EXPECT_EQ(Value(ok, "", "last"), "1");
    // 2 + 20479 line bytes already exceed the 20480-byte window before the LF.
    const std::string too_long = "k=" + std::string(20479, 'v') + "\nlast=1";
    IniTree tree;
    IniLineReader reader = MemoryReader(too_long, piece);
    EXPECT_EQ(IniMerge(nullptr, reader, &tree, nullptr), QX_EILSEQ);
  }
  // A CR LF split across two pieces is one terminator.
  IniTree split = Load("a=1\r\nb=2\r\n", 4);
  EXPECT_EQ(Value(split, "", "a"), "1");
  // With 4-byte pieces the first read ends at "a=1\r"; two keys and no extra empty line show the
  // reader waited for the LF.
  EXPECT_EQ(split.sections.at("").keys.size(), 2u);
}

TEST(IniSyntaxTest, FirstOccurrenceWins) {
  // x=9 is a repeat; [A] folds to the name of [a], so it and y=2 are dropped.
  IniTree t = Load("[a]\nx=1\nx=9\n[b]\n[A]\ny=2\n");
  EXPECT_EQ(Value(t, "a", "x"), "1");
  EXPECT_EQ(Value(t, "a", "y"), "<missing>");
}

TEST(IniRewriteTest, UntouchedLinesStayByteForByte) {
  // The ';' after v is part of the value, since ';' starts a comment only as a line's first
  // character; new=1 copies the layout of q='x' and needs no quotes.
  const std::string text = "; head\r\n[s]\r\n  k = v   ; not a comment\r\ngarbage\r\nq='x'\r\n";
  EXPECT_EQ(Rewrite(text, [](IniTree& t) { Set(t, "s", "new", "1"); }), text + "new=1\r\n");
  // Nothing changed: the same bytes.
  EXPECT_EQ(Rewrite(text, [](IniTree& t) { Set(t, "s", "k", "v   ; not a comment"); }), text);
}

TEST(IniRewriteTest, ChangesRemovalsAndLayout) {
  const struct {
    const char* name;
    std::string before;
    void (*edit)(IniTree&);
    std::string after;
  } cases[] = {
      {"changed value keeps its line layout",
       "[s]\n\tKey =  old ; kept   \n", [](IniTree& t) { Set(t, "s", "key", "new"); },
       "[s]\n\tKey =  new   \n"},
      {"new key copies the last key line's layout",
       "[s]\n\ta = 1\n[t]\n", [](IniTree& t) { Set(t, "s", "b", "2"); },
       "[s]\n\ta = 1\n\tb = 2\n[t]\n"},
      {"new file gets two-space indent and CR LF",
       "", [](IniTree& t) { Set(t, "Sec", "k", "v"); },
       "[Sec]\r\n  k=v\r\n"},
      {"unnamed section keys go before the first header",
       "[s]\n", [](IniTree& t) { Set(t, "", "top", "1"); },
       "  top=1\n[s]\n"},
      {"leading blank and quote pairs are quoted",
       "[s]\nk=q\n", [](IniTree& t) { Set(t, "s", "a", " x"); Set(t, "s", "b", "'x'"); },
       "[s]\nk=q\na=\" x\"\nb=\"'x'\"\n"},
      {"a quoted line keeps its quote character",
       "[s]\nk='q'\n", [](IniTree& t) { Set(t, "s", "k", "y "); },
       "[s]\nk='y '\n"},
      {"removed key and removed section",
       "[a]\nx=1\ny=2\n;c\n[b]\nz=3\n[c]\n", [](IniTree& t) { Unset(t, "a", "x"); Drop(t, "b"); },
       "[a]\ny=2\n;c\n[c]\n"},
      {"repeats are dropped on rewrite",
       "[a]\nx=1\n[b]\n[a]\ny=2\n", [](IniTree& t) { Set(t, "b", "k", "v"); },
       "[a]\nx=1\n[b]\nk=v\n"},
      {"LF file ends its last line with LF",
       "[a]\nx=1", [](IniTree& t) { Set(t, "a", "x", "2"); },
       "[a]\nx=2\n"},
      {"new section after the last, in the file's header style",
       "[ a ] ;c\nx=1\n", [](IniTree& t) { Set(t, "b", "k", "v"); Set(t, "C", "k", "v"); },
       "[ a ] ;c\nx=1\n[b] ;c\nk=v\n[C] ;c\nk=v\n"},
  };
  // In the repeats case, k=v lands before the dropped second [a] because that header flushes [b]
  // first; in the last case new headers copy "[" and "] ;c" from [ a ] ;c.
  for (const auto& c : cases) {
    EXPECT_EQ(Rewrite(c.before, c.edit), c.after) << c.name;
  }
}

}  // namespace
}  // namespace qxpr
