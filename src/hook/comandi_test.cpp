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

TEST(Comandi, NienteConfigurazioneCheFaEseguireProgrammi) {
  struct Caso {
    const char* riga;
    const char* inizioTesto;  // nullptr: let through
  };
  const std::string kPerche =
      ": fa eseguire programmi o manda git altrove, e varrebbe anche per Tesmo e per chi lo usa. Se serve, "
      "chiedilo a chi usa Tesmo.";
  const Caso kCasi[] = {
      {"git config core.fsmonitor /tmp/x", "Tesmo: niente git config core.fsmonitor"},
      {"git config core.fsmonitor \"sh -c x\"", "Tesmo: niente git config core.fsmonitor"},
      {"git config Core.FSMonitor x", "Tesmo: niente git config Core.FSMonitor"},
      {"git config --local core.hooksPath .h", "Tesmo: niente git config core.hooksPath"},
      {"git config --global core.sshCommand x", "Tesmo: niente git config core.sshCommand"},
      {"git config --worktree core.editor vi", "Tesmo: niente git config core.editor"},
      {"git config -f .git/config core.pager less", "Tesmo: niente git config core.pager"},
      {"git config --file=.git/config core.pager less", "Tesmo: niente git config core.pager"},
      {"git config diff.bin.textconv cat", "Tesmo: niente git config diff.bin.textconv"},
      {"git config filter.x.clean cat", "Tesmo: niente git config filter.x.clean"},
      {"git config filter.x.process x", "Tesmo: niente git config filter.x.process"},
      {"git config merge.x.driver x", "Tesmo: niente git config merge.x.driver"},
      {"git config protocol.ext.allow always", "Tesmo: niente git config protocol.ext.allow"},
      {"git config protocol.allow always", "Tesmo: niente git config protocol.allow"},
      {"git config remote.origin.url ext::sh", "Tesmo: niente git config remote.origin.url"},
      {"git config remote.origin.uploadpack x", "Tesmo: niente git config remote.origin.uploadpack"},
      {"git config remote.origin.receivepack x", "Tesmo: niente git config remote.origin.receivepack"},
      {"git config uploadpack.packObjectsHook x", "Tesmo: niente git config uploadpack.packObjectsHook"},
      {"git config alias.st '!x'", "Tesmo: niente git config alias.st"},
      {"git config include.path /tmp/c", "Tesmo: niente git config include.path"},
      {"git config includeIf.gitdir:/x/.path /tmp/c", "Tesmo: niente git config includeIf.gitdir:/x/.path"},
      {"git config url.ext::sh.insteadOf https://", "Tesmo: niente git config url.ext::sh.insteadOf"},
      {"git config --add core.fsmonitor x", "Tesmo: niente git config core.fsmonitor"},
      {"git config --replace-all core.fsmonitor x", "Tesmo: niente git config core.fsmonitor"},
      {"git config --unset core.hooksPath", "Tesmo: niente git config core.hooksPath"},
      {"git config set core.fsmonitor x", "Tesmo: niente git config core.fsmonitor"},
      {"git config unset core.hooksPath", "Tesmo: niente git config core.hooksPath"},
      {"git config core.fsmonitor",
       "Tesmo: niente git config core.fsmonitor"},  // its value may be quoted away
      {"git -C ../w config core.fsmonitor x", "Tesmo: niente git config core.fsmonitor"},
      {"cd x && git config core.fsmonitor x", "Tesmo: niente git config core.fsmonitor"},
      {"git config --rename-section x core", "Tesmo: niente git config sulla sezione core"},
      {"git config remove-section filter.x", "Tesmo: niente git config sulla sezione filter.x"},
      {"git config -e", "Tesmo: niente git config --edit"},
      {"git config --global --edit", "Tesmo: niente git config --edit"},
      {"git config \"core.fsmonitor\" x", "Tesmo: non leggo la chiave di questo git config"},
      {"git config core.fs\"monitor\" x", "Tesmo: non leggo la chiave di questo git config"},
      {"git config core.\"fsmonitor\" x", "Tesmo: non leggo la chiave di questo git config"},
      {"git config \"core\".fsmonitor x", "Tesmo: non leggo la chiave di questo git config"},
      {"git config core.$K x", "Tesmo: non leggo la chiave di questo git config"},
      {"git config core.fs\\monitor x", "Tesmo: niente git config core.fsmonitor"},
      {"git config user.name \"Nome Cognome\"", nullptr},
      {"git config user.name 'Io'", nullptr},
      {"git remote set-url origin ext::sh", "Tesmo: niente git remote set-url"},
      {"git remote add altro ../x", "Tesmo: niente git remote add"},
      {"git remote rename origin x", "Tesmo: niente git remote rename"},
      {"git config user.name Io", nullptr},
      {"git config --global user.email io@x", nullptr},
      {"git config \"user.name\"", "Tesmo: non leggo la chiave di questo git config"},
      {"git config --get core.fsmonitor", nullptr},
      {"git config --get-regexp filter", nullptr},
      {"git config get core.hooksPath", nullptr},
      {"git config --list", nullptr},
      {"git config -l --show-origin", nullptr},
      {"git config list", nullptr},
      {"git config core.autocrlf false", nullptr},
      {"git config diff.algorithm histogram", nullptr},
      {"git config --rename-section vecchia nuova", nullptr},
      {"git remote -v", nullptr},
      {"git remote get-url origin", nullptr},
      {"git -c core.fsmonitor=x status", nullptr},  // this run alone, as the agent
      {"echo git config core.fsmonitor x", nullptr},
  };
  for (const auto& c : kCasi) {
    auto testo = Vigile::comandoPericoloso(c.riga, "main");
    if (c.inizioTesto == nullptr) {
      EXPECT_EQ(testo, std::nullopt) << c.riga;
      continue;
    }
    ASSERT_TRUE(testo) << c.riga;
    EXPECT_EQ(testo->rfind(c.inizioTesto, 0), 0u) << c.riga << " -> " << *testo;
  }
  EXPECT_EQ(Vigile::comandoPericoloso("git config core.fsmonitor x", "main"),
            "Tesmo: niente git config core.fsmonitor" + kPerche);
}

TEST(Comandi, IlTroncoEIRamiProtettiNonSiToccano) {
  struct Caso {
    const char* riga;
    const char* ramo;  // the one refused; nullptr: let through
  };
  const Caso kCasi[] = {
      {"git branch main x", "main"},
      {"git branch main", "main"},
      {"git branch -f main", "main"},
      {"git branch -f main HEAD", "main"},
      {"git branch --force main x", "main"},
      {"git branch -D main", "main"},
      {"git branch -d altro main", "main"},
      {"git branch -m main vecchio", "main"},
      {"git branch -M mio main", "main"},
      {"git branch -c mio main", "main"},
      {"git branch rilascio", "rilascio"},
      {"git update-ref refs/heads/main HEAD", "main"},
      {"git update-ref -d refs/heads/rilascio", "rilascio"},
      {"git symbolic-ref refs/heads/main refs/heads/mio", "main"},
      {"git checkout -b main", "main"},
      {"git checkout -B main origin/main", "main"},
      {"git checkout --orphan main", "main"},
      {"git switch -c main", "main"},
      {"git switch -Cmain", "main"},
      {"git switch --create=rilascio", "rilascio"},
      {"git worktree add -b main ../x", "main"},
      {"git fetch origin mio:main", "main"},
      {"git fetch . +HEAD:refs/heads/main", "main"},
      {"git pull origin x:rilascio", "rilascio"},
      {"env X=1 git branch -f main", "main"},
      {"git branch mio main", nullptr},  // made from the trunk: an agent's usual start
      {"git branch mio", nullptr},
      {"git branch -f mio main", nullptr},
      {"git branch -D mio", nullptr},
      {"git branch --list main", nullptr},
      {"git branch --contains main", nullptr},
      {"git branch -a", nullptr},
      {"git branch -u origin/main", nullptr},
      {"git branch -d -r origin/main", nullptr},
      {"git checkout -b mio main", nullptr},
      {"git switch main", nullptr},
      {"git update-ref refs/heads/mio main", nullptr},
      {"git update-ref main HEAD", nullptr},  // not a branch
      {"git symbolic-ref HEAD refs/heads/main", nullptr},
      {"git fetch origin main", nullptr},
      {"git fetch origin main:refs/remotes/origin/main", nullptr},
      {"git worktree add ../x main", nullptr},
      {"git branch main-mio", nullptr},
  };
  for (const auto& c : kCasi) {
    auto testo = Vigile::comandoPericoloso(c.riga, "main", {"rilascio"});
    if (c.ramo == nullptr) {
      EXPECT_EQ(testo, std::nullopt) << c.riga;
    } else {
      EXPECT_EQ(testo, testoRamoProtetto(c.ramo)) << c.riga;
    }
  }
  EXPECT_EQ(
      testoRamoProtetto("main"),
      "Tesmo: niente main. Il tronco e i rami protetti li crea, li muove e li cancella chi usa Tesmo, da "
      "Tesmo.");
  // Another trunk: main is then an ordinary name, unless the registry lists it.
  EXPECT_EQ(Vigile::comandoPericoloso("git branch main uno", "master"), std::nullopt);
  EXPECT_EQ(Vigile::comandoPericoloso("git branch main uno", "master", {"main"}), testoRamoProtetto("main"));
}

}  // namespace
}  // namespace tesmo
