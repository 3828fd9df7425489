#include "basico/prefix.h"

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A terminal message: a 30-byte header stating `body.size()` (or `declared`) as the body
// length, then the body bytes. The vector is exactly as long as the message, so the sanitizer
// build catches any read past its end.
std::vector<std::uint8_t> Message(const std::string& body,
                                  std::optional<std::size_t> declared = std::nullopt) {
  std::vector<std::uint8_t> msg(QX_PREFIXO_OFS_CORPO + body.size(), 'H');
  const std::size_t len = declared.value_or(body.size());
  msg[QX_PREFIXO_OFS_TAMANHO] = static_cast<std::uint8_t>(len & 0xFF);
  msg[QX_PREFIXO_OFS_TAMANHO + 1] = static_cast<std::uint8_t>(len >> 8);
  std::memcpy(msg.data() + QX_PREFIXO_OFS_CORPO, body.data(), body.size());
  return msg;
}

// A body made of zero-terminated strings.
std::string Strings(std::initializer_list<std::string> strings) {
  std::string body;
  for (const std::string& s : strings) body += s + '\0';
  return body;
}

// The value QX_PrefixoBusca finds, or "<none>".
std::string Find(const char* key, const std::vector<std::uint8_t>& msg) {
  std::string_view value;
  const QX_RESULT rc = QX_PrefixoBusca(key, msg, &value);
  if (rc == QX_ENOENT) return "<none>";
  EXPECT_EQ(rc, QX_OK);
  return std::string(value);
}

std::vector<std::string> AdmFields(const QX_PREFIXO_LISTA& list) {
  std::vector<std::string> fields;
  for (int i = 0; i < QX_PREFIXO_ADM_CAMPOS; ++i) fields.emplace_back(QX_PrefixoAdmCampo(&list, i));
  return fields;
}

TEST(PrefixCatalogueTest, KeysByNumber) {
  const struct {
    int index;
    const char* key;
  } cases[] = {{0, "VAT:"},         {23, "T:"},          {QX_PREFIXO_MD, "MD:"},
               {QX_PREFIXO_ADM, "ADM:"}, {49, "ParmsClient:"}, {67, "ECMEIODECAPTURA:"},
               {83, "TMSCRIPT:"}};
  for (const auto& c : cases) EXPECT_STREQ(QX_PrefixoChave(c.index), c.key) << c.index;
  EXPECT_EQ(QX_PrefixoChave(-1), nullptr);
  EXPECT_EQ(QX_PrefixoChave(QX_PREFIXO_TOTAL), nullptr);

  std::set<std::string> seen;
  for (int i = 0; i < QX_PREFIXO_TOTAL; ++i) {
    const std::string key = QX_PrefixoChave(i);
    EXPECT_EQ(key.back(), ':') << i;
    EXPECT_TRUE(seen.insert(key).second) << "duplicate " << key;
  }
}

TEST(PrefixFindTest, MatchesTheKeyAtTheStartOfABodyString) {
  const struct {
    std::string body;
    const char* key;
    const char* value;
  } cases[] = {
      {Strings({"1", "adm:a;b"}), "ADM:", "a;b"},        // case does not matter
      {Strings({"ADMIN:x;y"}), "ADM:", "<none>"},       // the fourth character differs
      {Strings({"MD:1", "MD:2"}), "MD:", "1"},           // the first match wins
      {Strings({"MD:"}), "MD:", ""},                     // empty value
      {Strings({"MD"}), "MD:", "<none>"},                // shorter than the key
      {Strings({"TRN:5", "T:6"}), "T:", "6"},
      {Strings({"x MD:3"}), "MD:", "<none>"},            // only at the start of a string
      {Strings({"", "", "MD:4"}), "MD:", "4"},           // empty strings are walked over
      {"", "MD:", "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Find(c.key, Message(c.body)), c.value) << c.body;
}

TEST(PrefixFindTest, StaysInsideTheBodyAndTheBytesGiven) {
  // The declared length cuts the walk: "MD:77" is seen as "MD:7", "VAT:1" not at all.
  EXPECT_EQ(Find("MD:", Message(Strings({"MD:77", "VAT:1"}), 4)), "7");
  EXPECT_EQ(Find("VAT:", Message(Strings({"MD:77", "VAT:1"}), 4)), "<none>");
  // A last string without its zero ends at the end of the body...
  const std::string unterminated("VAT:1\0MD:9", 10);
  EXPECT_EQ(Find("MD:", Message(unterminated)), "9");
  EXPECT_EQ(Find("MD:", Message(unterminated, 9)), "");
  // ...and a declared length beyond the bytes given ends at the last byte.
  EXPECT_EQ(Find("MD:", Message(unterminated, 60000)), "9");
  // A header without its length field, or without all of it, carries no body.
  const std::vector<std::uint8_t> shorter(QX_PREFIXO_OFS_CORPO - 1, 'M');
  EXPECT_EQ(Find("MD:", shorter), "<none>");
  EXPECT_EQ(Find("MD:", {}), "<none>");

  std::string_view value;
  const std::vector<std::uint8_t> msg = Message(Strings({"MD:1"}));
  EXPECT_EQ(QX_PrefixoBusca(nullptr, msg, &value), QX_EINVAL);
  EXPECT_EQ(QX_PrefixoBusca("", msg, &value), QX_EINVAL);
  EXPECT_EQ(QX_PrefixoBusca("MD:", msg, nullptr), QX_EINVAL);
}

TEST(PrefixParseTest, AdmFieldsAreSplitAndCut) {
  using Fields = std::vector<std::string>;
  const std::string third30(30, 'c');
  const struct {
    std::string value;
    Fields fields;
  } cases[] = {
      {"a;b", {"a", "b", "", "", "", "", "", "", "", "", ""}},
      {"1;2;" + third30, {"1", "2", third30.substr(0, 20), "", "", "", "", "", "", "", ""}},
      {";;x;", {"", "", "x", "", "", "", "", "", "", "", ""}},
      {"", Fields(11, "")},
      // Every field at one character over its capacity, and a twelfth field that is ignored.
      {"123456789;1234567;" + std::string(21, 'c') + ";" + std::string(33, 'd') + ";" +
           std::string(21, 'e') + ";" + std::string(21, 'f') + ";12345;abcde;" +
           std::string(41, 'i') + ";1234;" + std::string(45, 'k') + ";twelve",
       {"12345678", "123456", std::string(20, 'c'), std::string(32, 'd'), std::string(20, 'e'),
        std::string(20, 'f'), "1234", "abcd", std::string(40, 'i'), "123",
        std::string(44, 'k')}},
  };
  for (const auto& c : cases) {
    QX_PREFIXO_LISTA list;
    ASSERT_EQ(QX_PrefixoParse(QX_PREFIXO_ADM, Message(Strings({"x", "adm:" + c.value})), &list),
              QX_OK)
        << c.value;
    ASSERT_NE(QX_PrefixoAdm(&list), nullptr);
    EXPECT_TRUE(QX_PrefixoAdm(&list)->presente);
    EXPECT_EQ(AdmFields(list), c.fields) << c.value;
  }
}

TEST(PrefixParseTest, AbsentPrefixReplacesTheOldItemWithAClearedOne) {
  QX_PREFIXO_LISTA list;
  ASSERT_EQ(QX_PrefixoParse(QX_PREFIXO_ADM, Message(Strings({"ADM:a;b"})), &list), QX_OK);
  ASSERT_EQ(QX_PrefixoParse(QX_PREFIXO_MD, Message(Strings({"MD:7x"})), &list), QX_OK);
  EXPECT_EQ(QX_PrefixoMd(&list)->motivo, '7');

  const std::vector<std::uint8_t> without = Message(Strings({"VAT:1", "ADMIN:q"}));
  EXPECT_EQ(QX_PrefixoParse(QX_PREFIXO_ADM, without, &list), QX_ENOENT);
  EXPECT_EQ(QX_PrefixoParse(QX_PREFIXO_MD, without, &list), QX_ENOENT);
  ASSERT_NE(QX_PrefixoAdm(&list), nullptr);
  EXPECT_FALSE(QX_PrefixoAdm(&list)->presente);
  EXPECT_EQ(AdmFields(list), std::vector<std::string>(11, ""));
  ASSERT_NE(QX_PrefixoMd(&list), nullptr);
  EXPECT_FALSE(QX_PrefixoMd(&list)->presente);
  EXPECT_EQ(QX_PrefixoMd(&list)->motivo, '\0');
}

TEST(PrefixParseTest, MdAndOtherKeys) {
  QX_PREFIXO_LISTA list;
  ASSERT_EQ(QX_PrefixoParse(QX_PREFIXO_MD, Message(Strings({"md:"})), &list), QX_OK);
  EXPECT_TRUE(QX_PrefixoMd(&list)->presente);
  EXPECT_EQ(QX_PrefixoMd(&list)->motivo, '\0');  // an empty value gives the zero character

  // Keys without a parser of their own keep their whole value.
  ASSERT_EQ(QX_PrefixoParse(0, Message(Strings({"VAT:12,50"})), &list), QX_OK);
  const auto* vat = std::get_if<QX_PREFIXO_ITEM_VALOR>(list.itens[0].get());
  ASSERT_NE(vat, nullptr);
  EXPECT_TRUE(vat->presente);
  EXPECT_EQ(vat->valor, "12,50");
}

TEST(PrefixParseTest, NumbersOutsideTheCatalogueAndRelease) {
  QX_PREFIXO_LISTA list;
  const std::vector<std::uint8_t> msg = Message(Strings({"MD:1", "ADM:a", "TMSCRIPT:s"}));
  ASSERT_EQ(QX_PrefixoParse(QX_PREFIXO_MD, msg, &list), QX_OK);
  ASSERT_EQ(QX_PrefixoParse(QX_PREFIXO_ADM, msg, &list), QX_OK);
  ASSERT_EQ(QX_PrefixoParse(QX_PREFIXO_TOTAL - 1, msg, &list), QX_OK);
  EXPECT_EQ(QX_PrefixoParse(QX_PREFIXO_TOTAL, msg, &list), QX_ENOENT);
  EXPECT_EQ(QX_PrefixoParse(-1, msg, &list), QX_ENOENT);
  EXPECT_EQ(QX_PrefixoParse(QX_PREFIXO_MD, msg, nullptr), QX_EINVAL);
  EXPECT_STREQ(QX_PrefixoAdmCampo(&list, 0), "a");  // the list was left alone

  QX_PrefixoLibera(&list);
  for (const auto& item : list.itens) EXPECT_EQ(item, nullptr);
  EXPECT_EQ(QX_PrefixoAdm(&list), nullptr);
  EXPECT_STREQ(QX_PrefixoAdmCampo(&list, 0), "");
  EXPECT_STREQ(QX_PrefixoAdmCampo(nullptr, 0), "");
  QX_PrefixoLibera(nullptr);
}

}  // namespace
