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
  const std::string composta = "caff\xC3\xA9";    // é as one code point
  const std::string scomposta = "caffe\xCC\x81";  // e + combining acute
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

// The composed-once comparisons answer as the whole-text ones on every pairing of pieces that compose,
// decompose, reorder or are not UTF-8 at all.
TEST(Testo, CanonicoComeUguali) {
  const std::vector<std::string> pezzi = {
      "a",
      "e",
      "/",
      "x1",
      "\xC3\xA9",
      "\xCC\x81",
      "\xCC\xA3",
      "\xCC\x80",
      "\xFF",
      "\xC3",
      "\xCD\xBE",                  // Greek question mark: ";" once composed
      "\xE1\x84\x80\xE1\x85\xA1",  // Hangul jamo that compose into one syllable
      "\xEA\xB0\x80",
      ";",
      "A\xCC\x8A",
      "\xE2\x84\xAB"};  // Å three ways
  std::uint64_t seme = 7;
  auto caso = [&](int quanti) {
    std::string t;
    for (int i = 0; i < quanti; ++i) {
      seme = seme * 6364136223846793005ULL + 1442695040888963407ULL;
      t += pezzi[(seme >> 33) % pezzi.size()];
    }
    return t;
  };
  for (int prova = 0; prova < 20000; ++prova) {
    auto a = caso(1 + prova % 5), b = prova % 3 == 0 ? a + caso(prova % 2) : caso(1 + prova % 5);
    if (prova % 7 == 0) b = nfc(a);
    Canonico c(a);
    ASSERT_EQ(c.uguale(b), uguali(a, b)) << a << " | " << b;
    ASSERT_EQ(c.sotto(b), uguali(a, b) || iniziaCon(a, b + "/")) << a << " | " << b;
    ASSERT_EQ(c.sottoComposto(nfc(b)), c.sotto(b)) << a << " | " << b;
    ASSERT_EQ(nfc(nfd(b)), nfc(b)) << b;
  }
  // The composed form itself, run by run.
  EXPECT_EQ(nfc("/a/e\xCC\x81x/A\xCC\x8A\xE2\x84\xAB\xCD\xBE\xE1\x84\x80\xE1\x85\xA1"),
            "/a/\xC3\xA9x/\xC3\x85\xC3\x85;\xEA\xB0\x80");
  EXPECT_EQ(nfc("e\xCC\xA3\xCC\x81"), nfc("e\xCC\x81\xCC\xA3"));  // marks in canonical order
  EXPECT_EQ(nfc("\xFF"
                "e\xCC\x81"),
            "\xFF"
            "e\xCC\x81");  // not UTF-8: as it is
  std::string lunga = "e";
  for (int i = 0; i < 300; ++i) lunga += "\xCC\xA3";  // longer than a run's buffer
  EXPECT_EQ(nfc(lunga), "\xE1\xBA\xB9" + lunga.substr(3));
  EXPECT_TRUE(Canonico("/p/progett\xC3\xA8/x").sotto("/p/progette\xCC\x80"));
  EXPECT_FALSE(Canonico("/p/progett\xC3\xA8x").sotto("/p/progette\xCC\x80"));
  EXPECT_TRUE(Canonico("Modul\xC3\xA8/F.swift").uguale("Module\xCC\x80/F.swift"));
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
  EXPECT_EQ(comeUtf8("a\xFF"
                     "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(comeUtf8("ok"), "ok");
  EXPECT_FALSE(eUtf8("\xC3"));
}

// A name stays bare only when no character of it means anything to a shell.
TEST(Testo, ParolaShell) {
  struct Caso {
    const char* testo = "";
    const char* atteso = "";
  };
  const Caso kCasi[] = {
      {.testo = "feature/x-1.2_a+b,c:d@e%f", .atteso = "feature/x-1.2_a+b,c:d@e%f"},
      {.testo = "lavoro/\xC3\xA8", .atteso = "lavoro/\xC3\xA8"},
      {.testo = "", .atteso = ""},
      {.testo = "a;b", .atteso = "\"a;b\""},
      {.testo = "a b", .atteso = "\"a b\""},
      {.testo = "$(x)", .atteso = "\"\\$(x)\""},
      {.testo = "`x`", .atteso = "\"\\`x\\`\""},
      {.testo = "a\"b\\c", .atteso = "\"a\\\"b\\\\c\""},
      {.testo = "~x", .atteso = "\"~x\""},
      {.testo = "=x", .atteso = "\"=x\""},
      {.testo = "a{b,c}", .atteso = "\"a{b,c}\""},
      {.testo = "a*?[", .atteso = "\"a*?[\""},
      {.testo = "a'b", .atteso = "\"a'b\""},
      {.testo = "a!b&c|d<e>f#g^h", .atteso = "\"a!b&c|d<e>f#g^h\""},
      {.testo = "a\tb\nc", .atteso = "\"a\tb\nc\""},
  };
  for (const auto& caso : kCasi) EXPECT_EQ(parolaShell(caso.testo), caso.atteso) << caso.testo;
}

TEST(Testo, Dividi) {
  EXPECT_EQ(dividi("a\n\nb\n", '\n'), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(dividi("", '\n').empty());
  EXPECT_EQ(dividi(std::string("x\0y", 3), '\0'), (std::vector<std::string>{"x", "y"}));
}

}  // namespace
}  // namespace tesmo
