#include "base/maiuscole.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "aiuto.hpp"
#include "base/sistema.hpp"

namespace tesmo {
namespace {

TEST(Maiuscole, Piega) {
  struct Caso {
    const char* testo;
    const char* piegato;
  };
  const Caso kCasi[] = {
      {"", ""},
      {"src/x.c", "src/x.c"},
      {"SRC/X.c", "src/x.c"},
      {"refs/heads/Tesmo/RACCOLTA", "refs/heads/tesmo/raccolta"},
      {"Caf\u00e9", "caf\u00e9"},
      {"CAFE\u0301", "caf\u00e9"},  // decomposed, as HFS+ and readdir give it: composed after folding
      {"Stra\u00dfe", "strasse"},
      {"\xff"
       "AB",
       "\xff"
       "ab"},  // not UTF-8: only ASCII letters lowered
  };
  for (const auto& c : kCasi) EXPECT_EQ(piega(c.testo), c.piegato) << c.testo;
}

TEST(Maiuscole, ConfrontiConESenza) {
  struct Caso {
    const char* a;
    const char* b;
    bool ugualiIgnorate, ugualiContano, iniziaIgnorate, iniziaContano;
  };
  const Caso kCasi[] = {
      {"src/x.c", "SRC/x.c", true, false, true, false},
      {"Caf\u00e9/a", "cafe\u0301/a", true, false, true, false},
      {"cafe\u0301/a", "caf\u00e9/a", true, true, true, true},
      {"src/x.c", "src/", false, false, true, true},
      {"src/x.c", "SRC/", false, false, true, false},
      {"src", "src/", false, false, false, false},
  };
  for (const auto& c : kCasi) {
    EXPECT_EQ(uguali(c.a, c.b, Maiuscole::ignorate), c.ugualiIgnorate) << c.a << " " << c.b;
    EXPECT_EQ(uguali(c.a, c.b, Maiuscole::contano), c.ugualiContano) << c.a << " " << c.b;
    EXPECT_EQ(iniziaCon(c.a, c.b, Maiuscole::ignorate), c.iniziaIgnorate) << c.a << " " << c.b;
    EXPECT_EQ(iniziaCon(c.a, c.b, Maiuscole::contano), c.iniziaContano) << c.a << " " << c.b;
  }
  // What follows a prefix matched in another spelling, also one whose folded form has another length.
  EXPECT_EQ(restoDopo("/W/P/src/x.c", "/w/p/", Maiuscole::ignorate), "src/x.c");
  EXPECT_EQ(restoDopo("/w/Stra\u00dfe/A.c", "/w/STRASSE/", Maiuscole::ignorate), "A.c");
  EXPECT_EQ(restoDopo("/w/Cafe\u0301/A.c", "/w/caf\u00e9/", Maiuscole::ignorate), "A.c");
  EXPECT_TRUE(finisceCon("a/B.TXT", "b.txt", Maiuscole::ignorate));
  EXPECT_FALSE(finisceCon("a/B.TXT", "b.txt", Maiuscole::contano));
  EXPECT_TRUE(contiene({"a", "B.txt"}, "b.TXT", Maiuscole::ignorate));
  EXPECT_FALSE(contiene({"a", "B.txt"}, "b.TXT", Maiuscole::contano));
}

// This machine's file systems for tests tell capitals apart: the answer is false, and a folder that does
// not exist gives false too.
TEST(Maiuscole, CartellaSenzaMaiuscole) {
  prova::Cartella c;
  auto cartella = c / "Progetto";
  ASSERT_EQ(::mkdir(cartella.c_str(), 0755), 0);
  EXPECT_FALSE(cartellaSenzaMaiuscole(cartella));
  EXPECT_FALSE(cartellaSenzaMaiuscole(c / "manca"));
  EXPECT_FALSE(cartellaSenzaMaiuscole("/"));
  // Two folders whose names differ only in case are two folders here.
  ASSERT_EQ(::mkdir((c / "progetto").c_str(), 0755), 0);
  EXPECT_FALSE(cartellaSenzaMaiuscole(cartella));
  // The portable look-up answers as the system's own call on the same folders.
  for (const auto& percorso : {cartella, c / "manca", std::string("/"), c.percorso()})
    EXPECT_EQ(Posix::senzaMaiuscole(percorso), Sistema::senzaMaiuscole(percorso)) << percorso;
}

}  // namespace
}  // namespace tesmo
