#include <gtest/gtest.h>

#include "hook/vigile.hpp"

namespace tesmo {
namespace {

using Comandi = std::vector<std::vector<std::string>>;

struct CasoLettura {
  const char* riga;
  Comandi atteso;
};

const CasoLettura kLetture[] = {
    {"", {}},
    {"   ", {{}}},
    {"make && make test", {{"make"}, {"make", "test"}}},
    {"a|b", {{"a"}, {"b"}}},
    {"a | b || c", {{"a"}, {"b"}, {"c"}}},
    {"a & b", {{"a", "&", "b"}}},
    {"git commit -m \"x; git push\"", {{"git", "commit", "-m"}}},
    {"echo it's", {{"echo", "it"}}},  // an unclosed quote drops the rest
    {"echo a#b # commento; git push\nls", {{"echo", "a#b"}, {"ls"}}},
    {"#tutto commento", {}},
    {"echo \"x\"#commento dopo le virgolette", {{"echo"}}},
    {"A=1 B=2 git push", {{"git", "push"}}},
    {"git --x=1 status", {{"git", "--x=1", "status"}}},
    {"a;;b\n\nc", {{"a"}, {"b"}, {"c"}}},
    {"echo \"a\\\"; git push", {{"echo"}, {"git", "push"}}},  // a backslash escapes nothing
    // Other spellings of the same commands: CR LF, continued lines, grouping, wrappers.
    {"git status\r\ngit push", {{"git", "status"}, {"git", "push"}}},
    {"git \\\npush", {{"git", "push"}}},
    {"git \\\r\npush", {{"git", "push"}}},
    {"(git push)", {{"git", "push"}}},
    {"{ git push; }", {{"git", "push"}, {}}},
    {"env A=1 -i git push", {{"git", "push"}}},
    {"sudo -E nohup time git push", {{"git", "push"}}},
    {"echo a\\b", {{"echo", "ab"}}},  // outside quotes a backslash quotes the next character
    {"# c\r\ngit push", {{"git", "push"}}},
    // Backslashes as the shell reads them: an escaped one before a line feed ends the line.
    {"echo a\\\\\ngit push", {{"echo", "a\\"}, {"git", "push"}}},
    {"echo a\\\\\\\ngit push", {{"echo", "a\\git", "push"}}},
    {"echo a\\\\\r\ngit push", {{"echo", "a\\"}, {"git", "push"}}},
    {"\\git pu\\sh", {{"git", "push"}}},
    {"echo \\\"; git push", {{"echo", "\""}, {"git", "push"}}},
    {"echo \\'; git push", {{"echo", "'"}, {"git", "push"}}},
    {"echo \\; git push", {{"echo", ";", "git", "push"}}},
    {"echo a\\ #b", {{"echo", "a #b"}}},
    {"echo a\\\\ #b", {{"echo", "a\\"}}},
    {"git\\ push", {{"git push"}}},
    // Wrappers and the options that take a value.
    {"sudo -u x git push", {{"git", "push"}}},
    {"sudo -g grp -- git push", {{"git", "push"}}},
    {"sudo -Eu x git push", {{"git", "push"}}},
    {"sudo -ux --group=g git push", {{"git", "push"}}},
    {"sudo --user x git push", {{"git", "push"}}},
    {"env -u X git push", {{"git", "push"}}},
    {"env -C /tmp -u X A=1 git push", {{"git", "push"}}},
    {"nice -n 5 git push", {{"git", "push"}}},
    {"nice -5 git push", {{"git", "push"}}},
    {"timeout 10 git push", {{"git", "push"}}},
    {"timeout -s KILL 10 git push", {{"git", "push"}}},
    {"timeout --signal KILL -k 5 10s git push", {{"git", "push"}}},
    {"nohup git push", {{"git", "push"}}},
    {"stdbuf -oL git push", {{"git", "push"}}},
    {"stdbuf -o L -e 0 git push", {{"git", "push"}}},
    {"ionice -c 3 git push", {{"git", "push"}}},
    {"doas -u x git push", {{"git", "push"}}},
    {"setsid -f git push", {{"git", "push"}}},
    {"/usr/bin/env -i git push", {{"git", "push"}}},
    {"sudo -u x nice -n 5 timeout 9 git push", {{"git", "push"}}},
    {"sudo -u", {{}}},
    {"timeout", {{}}},
    {"sudo -- -x", {{"-x"}}},
};

TEST(Comandi, Lettura) {
  for (const auto& caso : kLetture) EXPECT_EQ(Vigile::comandi(caso.riga), caso.atteso) << caso.riga;
}

struct CasoPericolo {
  const char* riga;
  const char* inizioTesto;  // nullptr: allowed
};

const CasoPericolo kPericoli[] = {
    {"git push", "Tesmo: niente push."},
    {"FOO=1 BAR=2 git push origin x", "Tesmo: niente push."},
    {"git --no-pager push", "Tesmo: niente push."},
    {"git -C /altrove push", "Tesmo: niente push."},
    {"git -c a=b push", "Tesmo: niente push."},
    {"git -C", nullptr},
    {"git merge tesmo/raccolta", nullptr},
    {"git merge feature", "Tesmo: le unioni le fa Tesmo"},
    {"git merge --abort", nullptr},
    {"git merge", "Tesmo: le unioni le fa Tesmo"},
    {"git rebase main", "Tesmo: le unioni le fa Tesmo"},
    {"git rebase origin/main", "Tesmo: le unioni le fa Tesmo"},
    {"git rebase --continue main", nullptr},
    {"git rebase altro", nullptr},
    {"git add .", "Tesmo: aggiungi solo i tuoi file"},
    {"git add -A", "Tesmo: aggiungi solo i tuoi file"},
    {"git add --all", "Tesmo: aggiungi solo i tuoi file"},
    {"git add src/a.c", nullptr},
    {"git status; git push", "Tesmo: niente push."},
    {"git commit -m \"; git push\"", nullptr},
    {"Git push", nullptr},
    {"echo git push", nullptr},
    {"git add . && git push", "Tesmo: aggiungi solo i tuoi file"},
    {"echo a\\\\\ngit push", "Tesmo: niente push."},
    {"echo a\\\\\\\ngit push", nullptr},  // an odd backslash continues the line
    {"\\git push", "Tesmo: niente push."},
    {"git pu\\sh", "Tesmo: niente push."},
    {"echo \\\" ; git push", "Tesmo: niente push."},
    {"sudo -u x git push", "Tesmo: niente push."},
    {"sudo -g grp -- git push", "Tesmo: niente push."},
    {"env -u X git push", "Tesmo: niente push."},
    {"nice -n 5 git push", "Tesmo: niente push."},
    {"timeout 10 git push", "Tesmo: niente push."},
    {"timeout -s KILL 10 git push", "Tesmo: niente push."},
    {"nohup git push", "Tesmo: niente push."},
    {"stdbuf -oL git push", "Tesmo: niente push."},
    {"ionice -c 3 git push", "Tesmo: niente push."},
    {"doas -u x git push", "Tesmo: niente push."},
    {"sudo -u git echo push", nullptr},
    {"timeout git push", nullptr},  // "git" is the duration: push is the command, not git
};

TEST(Comandi, ComandiPericolosi) {
  eseguibileTesmo() = "\"/x/tesmo\"";
  for (const auto& caso : kPericoli) {
    auto testo = Vigile::comandoPericoloso(caso.riga, "main");
    if (caso.inizioTesto == nullptr) {
      EXPECT_EQ(testo, std::nullopt) << caso.riga;
    } else {
      ASSERT_TRUE(testo) << caso.riga;
      EXPECT_EQ(testo->rfind(caso.inizioTesto, 0), 0u) << caso.riga << " -> " << *testo;
    }
  }
  EXPECT_EQ(
      Vigile::comandoPericoloso("git merge x", "main"),
      "Tesmo: le unioni le fa Tesmo, una alla volta. Salva tutto e lancia: \"/x/tesmo\" pronto \"cosa hai "
      "fatto\"");
  EXPECT_EQ(Vigile::comandoPericoloso("git push", "main"),
            "Tesmo: niente push. Il tronco lo muove chi usa Tesmo, da Tesmo.");
  EXPECT_EQ(Vigile::comandoPericoloso("git add -A", "main"),
            "Tesmo: aggiungi solo i tuoi file, per nome. git add -A prende anche il lavoro degli altri.");
  eseguibileTesmo() = "tesmo";
}

TEST(Comandi, RiservatiPrimaVoceCheCombacia) {
  const std::vector<std::string> riservati{"npm run", "npm run build", "make  test", "x\ty"};
  EXPECT_EQ(Vigile::comandoRiservato("npm run build --prod", riservati), "npm run");
  EXPECT_EQ(Vigile::comandoRiservato("ls && make test -j4", riservati), "make  test");
  EXPECT_EQ(Vigile::comandoRiservato("npm", riservati), std::nullopt);
  EXPECT_EQ(Vigile::comandoRiservato("x y", riservati), std::nullopt);  // a tab is part of the entry's word
  EXPECT_EQ(Vigile::comandoRiservato("npm run", {"", "  "}), std::nullopt);
  EXPECT_EQ(Vigile::comandoRiservato("echo \"npm run\"", riservati), std::nullopt);
}

TEST(Comandi, LaRaccoltaLaMuoveSoloTesmo) {
  struct Caso {
    const char* riga;
    bool rifiutata;
  };
  const Caso kCasi[] = {
      {"git branch -f tesmo/raccolta HEAD", true},
      {"git branch -D tesmo/raccolta", true},
      {"git branch -m tesmo/raccolta vecchia", true},
      {"git update-ref refs/heads/tesmo/raccolta HEAD", true},
      {"git symbolic-ref refs/heads/tesmo/raccolta refs/heads/main", true},
      {"git checkout -B tesmo/raccolta", true},
      {"git checkout tesmo/raccolta", true},
      {"git switch tesmo/raccolta", true},
      {"git worktree add ../r tesmo/raccolta", true},
      {"git fetch . HEAD:tesmo/raccolta", true},
      {"cd x && /usr/bin/git -C . branch --force tesmo/raccolta", true},
      {"git merge tesmo/raccolta", false},
      {"git log tesmo/raccolta", false},
      {"git diff main...tesmo/raccolta", false},
      {"git checkout tesmo/raccolta -- a.txt", false},
      {"git branch --contains tesmo/raccolta", false},
      {"git symbolic-ref refs/heads/tesmo/raccolta", false},
      {"git branch -f tesmo/raccolta-mia HEAD", false},
  };
  for (const auto& c : kCasi) {
    auto testo = Vigile::comandoPericoloso(c.riga, "main");
    if (c.rifiutata) {
      EXPECT_EQ(testo,
                "Tesmo: tesmo/raccolta la muove solo Tesmo. Per avere la raccolta nel tuo ramo: git merge "
                "tesmo/raccolta.")
          << c.riga;
    } else {
      EXPECT_EQ(testo, std::nullopt) << c.riga;
    }
  }
}

// Where the project ignores case, tesmo/raccolta and the trunk are the same branch in any spelling.
TEST(Comandi, NomiDeiRamiSenzaMaiuscole) {
  struct Caso {
    const char* riga;
    bool conMaiuscole, senza;  // refused, with case ignored and with case counted
  };
  const Caso kCasi[] = {
      {"git branch -f Tesmo/Raccolta HEAD", true, false},
      {"git update-ref refs/heads/Tesmo/RACCOLTA HEAD", true, false},
      {"git checkout TESMO/raccolta", true, false},
      {"git fetch origin x:refs/heads/Tesmo/Raccolta", true, false},
      {"git rebase MAIN", true, false},
      {"git rebase origin/Main", true, false},
      {"git merge Tesmo/Raccolta", false, true},  // bringing the collection in is the one merge allowed
      {"git branch -f tesmo/raccolta HEAD", true, true},
      {"git checkout Tesmo/Raccolte", false, false},
  };
  for (const auto& c : kCasi) {
    EXPECT_EQ(Vigile::comandoPericoloso(c.riga, "main", Maiuscole::ignorate).has_value(), c.conMaiuscole)
        << c.riga;
    EXPECT_EQ(Vigile::comandoPericoloso(c.riga, "main").has_value(), c.senza) << c.riga;
    EXPECT_EQ(Vigile::giudicaRiga(c.riga, "main", {}, Maiuscole::ignorate).pericoloso.has_value(),
              c.conMaiuscole)
        << c.riga;
  }
}

}  // namespace
}  // namespace tesmo
