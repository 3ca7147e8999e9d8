#include "base/texto.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace tesmo {
namespace {

std::string esadecimale(std::uint64_t h) {
  char b[17];
  std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(h));
  return b;
}

TEST(Testo, ImprontaHaLaSuaBaseNonQuellaDiFnv) {
  EXPECT_EQ(esadecimale(impronta("")), "14650fb0739d0383");
  EXPECT_EQ(esadecimale(impronta("abc")), "e16801510db89efd");
  EXPECT_NE(impronta("/p"), impronta("/p/"));
}

TEST(Testo, EquivalenzaCanonicaEOrdine) {
  const std::string composta = "caff\xC3\xA9";     // é as one code point
  const std::string scomposta = "caffe\xCC\x81";   // e + combining acute
  EXPECT_TRUE(uguali(composta, scomposta));
  EXPECT_FALSE(uguali("a", "A"));
  EXPECT_TRUE(iniziaCon(scomposta + "/x", composta + "/"));
  EXPECT_EQ(restoDopo(scomposta + "/x", composta + "/"), "x");
  EXPECT_TRUE(minore("B", "a"));  // code points, not locale
  std::vector<std::string> v{"b", composta, "a", scomposta};
  ordina(v, true);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], "a");
  EXPECT_EQ(v[1], "b");
  EXPECT_EQ(v[2], composta);  // of equal texts the first stays
  std::vector<std::string> misti{scomposta, "b", "a", "b", composta, "B"};
  ordina(misti);
  EXPECT_EQ(misti, (std::vector<std::string>{"B", "a", "b", "b", scomposta, composta}));
  std::vector<std::string> ascii{"b", "a", "b"};
  ordina(ascii, true);
  EXPECT_EQ(ascii, (std::vector<std::string>{"a", "b"}));
}

TEST(Testo, RifilaSpaziEANuoveRighe) {
  EXPECT_EQ(rifila(" \t\r\n x y \n\xE2\x80\x83"), "x y");  // U+2003 em space
  EXPECT_EQ(rifilaSpazi(" \t x \n"), "x \n");              // line feeds are not spaces
  EXPECT_EQ(rifila(" \n "), "");
}

TEST(Testo, GrafemiECaratteri) {
  EXPECT_EQ(caratteri("abc"), 3u);
  EXPECT_EQ(caratteri("e\xCC\x81"), 1u);
  EXPECT_EQ(caratteri("\r\n"), 1u);
  auto g = grafemi("\"\xCC\x81x");  // a quote with a combining mark is not a quote
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0], "\"\xCC\x81");
}

TEST(Testo, Utf8NonValidoDiventaCarattereSostitutivo) {
  EXPECT_EQ(comeUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(comeUtf8("ok"), "ok");
  EXPECT_FALSE(eUtf8("\xC3"));
}

TEST(Testo, Dividi) {
  EXPECT_EQ(dividi("a\n\nb\n", '\n'), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(dividi("", '\n').empty());
  EXPECT_EQ(dividi(std::string("x\0y", 3), '\0'), (std::vector<std::string>{"x", "y"}));
}

}  // namespace
}  // namespace tesmo
