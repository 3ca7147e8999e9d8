#include <gtest/gtest.h>

#include "hook/vigile.hpp"

namespace tesmo {
namespace {

using Vigile::Scritto;

Scritto f(std::string percorso) { return {std::move(percorso), false}; }
Scritto c(std::string percorso) { return {std::move(percorso), true}; }

// The files a command line writes, as it spells them; what the shell would expand is left out.
TEST(Scritture, FileScrittiDaUnaRiga) {
  struct Caso {
    const char* nome = "";
    const char* riga = "";
    std::vector<Scritto> attesi{};
  };
  const Caso kCasi[] = {
      {.nome = ">", .riga = "echo x > src/a.c", .attesi = {f("src/a.c")}},
      {.nome = "> attaccato", .riga = "echo x>src/a.c", .attesi = {f("src/a.c")}},
      {.nome = ">>", .riga = "echo x >> src/a.c", .attesi = {f("src/a.c")}},
      {.nome = ">|", .riga = "echo x >| src/a.c", .attesi = {f("src/a.c")}},
      {.nome = "&>", .riga = "make &> src/a.c", .attesi = {f("src/a.c")}},
      {.nome = "&>>", .riga = "make &>>src/a.c", .attesi = {f("src/a.c")}},
      {.nome = "2>", .riga = "ls 2>src/a.c", .attesi = {f("src/a.c")}},
      {.nome = ">&file", .riga = "ls >& src/a.c", .attesi = {f("src/a.c")}},
      {.nome = "<>", .riga = "exec 3<> src/a.c", .attesi = {f("src/a.c")}},
      {.nome = "descrittori e dispositivi", .riga = "ls 2>&1 >/dev/null 3>&- < src/a.c", .attesi = {}},
      {.nome = "fra virgolette", .riga = "echo x > \"src/a b.c\"", .attesi = {f("src/a b.c")}},
      {.nome = "fra apici", .riga = "echo x >'src/a.c'", .attesi = {f("src/a.c")}},
      {.nome = "barra inversa", .riga = "echo x > src/a\\ b.c", .attesi = {f("src/a b.c")}},
      {.nome = "variabile",
       .riga = "echo x > $F; echo > \"$HOME/a\"; echo > ~/a; echo > src/*.c",
       .attesi = {}},
      {.nome = "dentro le virgolette", .riga = "echo 'a > b' \"c > d\"", .attesi = {}},
      {.nome = "commento", .riga = "echo x # > src/a.c\necho y#>z", .attesi = {f("z")}},
      {.nome = "documento",
       .riga = "cat <<'EOF' > src/a.c\nrm b.c\nEOF\nrm d.c",
       .attesi = {f("src/a.c"), c("d.c")}},
      {.nome = "documento con -", .riga = "cat <<-FINE >a\n\trm b\n\tFINE\n", .attesi = {f("a")}},
      {.nome = "tee", .riga = "echo x | tee -a src/a.c src/b.c", .attesi = {f("src/a.c"), f("src/b.c")}},
      {.nome = "tee con sudo", .riga = "echo x | sudo -u root tee /etc/x", .attesi = {f("/etc/x")}},
      {.nome = "sed -i", .riga = "sed -i 's/a/b/' src/a.c", .attesi = {f("src/a.c")}},
      {.nome = "sed -i '' di BSD",
       .riga = "sed -i '' -e s/a/b/ src/a.c src/b.c",
       .attesi = {f("src/a.c"), f("src/b.c")}},
      {.nome = "sed -i.bak raggruppato", .riga = "sed -ni.bak p src/a.c", .attesi = {f("src/a.c")}},
      {.nome = "sed --in-place", .riga = "sed --in-place=.b -f x.sed src/a.c", .attesi = {f("src/a.c")}},
      {.nome = "sed senza -i", .riga = "sed 's/a/b/' src/a.c > /dev/null", .attesi = {}},
      {.nome = "cp", .riga = "cp x.c src/a.c", .attesi = {f("src/a.c"), f("src/a.c/x.c")}},
      {.nome = "cp in una cartella",
       .riga = "cp -r lib/ x.c src/",
       .attesi = {f("src/"), f("src/lib"), f("src/x.c")}},
      {.nome = "cp -t", .riga = "cp -t src a/x.c", .attesi = {f("src/x.c")}},
      {.nome = "cp --target-directory=", .riga = "cp --target-directory=src x.c", .attesi = {f("src/x.c")}},
      {.nome = "mv", .riga = "mv src/a.c b.c", .attesi = {f("b.c"), c("src/a.c"), f("b.c/a.c")}},
      {.nome = "install", .riga = "install -m 644 x src/a.c", .attesi = {f("src/a.c"), f("src/a.c/x")}},
      {.nome = "install -d", .riga = "install -d src/n", .attesi = {f("src/n")}},
      {.nome = "truncate", .riga = "truncate -s 0 src/a.c", .attesi = {f("src/a.c")}},
      {.nome = "rm", .riga = "rm -rf -- src/a.c -x", .attesi = {c("src/a.c"), c("-x")}},
      {.nome = "git checkout --", .riga = "git checkout -- src/a.c", .attesi = {c("src/a.c")}},
      {.nome = "git checkout di un file", .riga = "git checkout src/a.c", .attesi = {c("src/a.c")}},
      {.nome = "git checkout -b", .riga = "git checkout -b nuovo", .attesi = {}},
      {.nome = "git -C", .riga = "git -C sub checkout HEAD -- a.c", .attesi = {c("sub/HEAD"), c("sub/a.c")}},
      {.nome = "git restore", .riga = "git restore src/a.c", .attesi = {c("src/a.c")}},
      {.nome = "git restore --staged", .riga = "git restore --staged src/a.c", .attesi = {}},
      {.nome = "git restore -SW",
       .riga = "git restore --staged --worktree src/a.c",
       .attesi = {c("src/a.c")}},
      {.nome = "git status", .riga = "git status src/a.c", .attesi = {}},
      {.nome = "cd", .riga = "cd src && echo x > a.c; cd .. ; rm b", .attesi = {f("src/a.c"), c("src/../b")}},
      {.nome = "cd che non si segue",
       .riga = "cd \"$D\" && echo > a.c; echo > /abs/f",
       .attesi = {f("/abs/f")}},
      {.nome = "assegnazioni e parole chiave",
       .riga = "X=1 rm a; if true; then rm b; fi",
       .attesi = {c("a"), c("b")}},
      {.nome = "per percorso", .riga = "/bin/rm a", .attesi = {c("a")}},
      {.nome = "niente", .riga = "ls -la && make test | grep x", .attesi = {}},
      {.nome = "bash -c", .riga = "bash -c \"echo x > src/a.c\"", .attesi = {f("src/a.c")}},
      {.nome = "sh -ec",
       .riga = "cd sub && sh -ec 'rm a.c; cd x'; rm b",
       .attesi = {c("sub/a.c"), c("sub/b")}},
      {.nome = "shell senza -c", .riga = "bash run.sh src/a.c > out", .attesi = {f("out")}},
      {.nome = "eval", .riga = "eval 'cp x' src/a.c", .attesi = {f("src/a.c"), f("src/a.c/x")}},
      {.nome = "tesmo fai",
       .riga = "\"/usr/local/bin/tesmo\" fai \"make > build.log\"",
       .attesi = {f("build.log")}},
      {.nome = "annidate senza fine",
       .riga = "sh -c \"sh -c 'sh -c \\\"sh -c \\\\\\\"sh -c x\\\\\\\"\\\"'\"",
       .attesi = {}},
  };
  for (const auto& caso : kCasi) EXPECT_EQ(Vigile::scrittiDa(caso.riga), caso.attesi) << caso.nome;
}

// One reading answers both questions as asking them apart does: a forbidden command wins wherever it is.
TEST(Scritture, UnaLetturaPerLeDueDomande) {
  const std::vector<std::string> riservati{"npm run", "make"};
  for (const char* riga : {"ls", "git push", "make && git push", "git push; make", "npm run x | make",
                           "echo \"git push\"; make", "git merge x\nnpm run", "git merge tesmo/raccolta"}) {
    auto giudizio = Vigile::giudicaRiga(riga, "main", riservati);
    auto pericoloso = Vigile::comandoPericoloso(riga, "main");
    EXPECT_EQ(giudizio.pericoloso, pericoloso) << riga;
    if (!pericoloso) {
      EXPECT_EQ(giudizio.riservato, Vigile::comandoRiservato(riga, riservati)) << riga;
    }
  }
}

}  // namespace
}  // namespace tesmo
