#include "base/processo.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "aiuto.hpp"

namespace tesmo {
namespace {

using Processo::Flusso;

std::vector<std::string> sh(const std::string& comando) { return {"/bin/sh", "-c", comando}; }

TEST(Processo, CosaEntraEEsceDalFiglio) {
  prova::Cartella casa;
  struct Caso {
    const char* nome;
    Processo::Avvio avvio;
    std::optional<int> stato;
    std::string uscita;
  };
  const Caso kCasi[] = {
      {"stato e uscita", {.argomenti = sh("echo ciao; exit 3"), .uscita = Flusso::cattura}, 3, "ciao\n"},
      {"errori con l'uscita",
       {.argomenti = sh("echo a; echo b >&2"), .uscita = Flusso::cattura, .errori = Flusso::cattura},
       0,
       "a\nb\n"},
      {"errori scartati",
       {.argomenti = sh("echo a; echo b >&2"), .uscita = Flusso::cattura, .errori = Flusso::nulla},
       0,
       "a\n"},
      {"solo gli ultimi byte",
       {.argomenti = sh("printf 0123456789"), .uscita = Flusso::cattura, .uscitaMassima = 4},
       0,
       "6789"},
      {"ingresso vuoto",
       {.argomenti = sh("cat; echo fine"), .ingresso = Flusso::nulla, .uscita = Flusso::cattura},
       0,
       "fine\n"},
      {"cartella",
       {.argomenti = sh("pwd"), .cartella = casa.percorso(), .uscita = Flusso::cattura},
       0,
       casa.percorso() + "\n"},
      {"ambiente",
       {.argomenti = sh("printf %s \"$PROVA_X\""),
        .ambiente = {{"PROVA_X", "sì"}},
        .uscita = Flusso::cattura},
       0,
       "sì"},
      {"segnali predefiniti", {.argomenti = sh("kill -PIPE $$"), .uscita = Flusso::cattura}, SIGPIPE, ""},
      // The limit leaves a loaded machine time enough to print the first line.
      {"fermato dal limite",
       {.argomenti = sh("echo prima; exec sleep 20"), .uscita = Flusso::cattura, .limite = 2},
       std::nullopt,
       "prima\n"},
      {"fermato da basta",
       {.argomenti = sh("sleep 20"), .gruppo = true, .basta = [] { return true; }},
       std::nullopt,
       ""},
  };
  // The tool ignores SIGPIPE; its children must not inherit that.
  auto vecchio = ::signal(SIGPIPE, SIG_IGN);
  for (const auto& c : kCasi) {
    auto e = Processo::esegui(c.avvio);
    EXPECT_TRUE(e.partito) << c.nome;
    EXPECT_EQ(e.stato, c.stato) << c.nome;
    EXPECT_EQ(e.uscita, c.uscita) << c.nome;
    EXPECT_EQ(e.scaduto, c.avvio.limite >= 0 && !c.stato) << c.nome;
  }
  ::signal(SIGPIPE, vecchio);
}

TEST(Processo, UnProgrammaCheNonCEnonParte) {
  auto e = Processo::esegui({.argomenti = {"/non/esiste"}, .uscita = Flusso::cattura});
  EXPECT_FALSE(e.partito);
}

TEST(Processo, IlGruppoChiusoNonLasciaNiente) {
  for (bool chiudi : {true, false}) {
    auto e = Processo::esegui({.argomenti = sh("sleep 20 >/dev/null & echo $$"),
                               .uscita = Flusso::cattura,
                               .gruppo = true,
                               .chiudiGruppo = chiudi});
    ASSERT_EQ(e.stato, 0);
    auto gruppo = static_cast<pid_t>(std::stol(e.uscita));
    // A killed member takes a moment to be gone.
    if (chiudi) prova::aspetta([&] { return !Processo::gruppoVivo(gruppo); }, 20);
    EXPECT_EQ(Processo::gruppoVivo(gruppo), !chiudi) << chiudi;
    ::kill(-gruppo, SIGKILL);
  }
}

TEST(Processo, TrattenutoNonFaNienteFinCheIlChiamanteNonHaRegistrato) {
  prova::Cartella casa;
  auto segno = casa / "registrato";
  auto e = Processo::esegui({.argomenti = sh("test -e '" + segno + "'"),
                             .gruppo = true,
                             .prima =
                                 [&](pid_t gruppo) {
                                   prova::scrivi(segno, std::to_string(gruppo));
                                   return true;
                                 },
                             .trattieni = true});
  EXPECT_EQ(e.stato, 0);
  auto rifiutato = Processo::esegui({.argomenti = sh("touch '" + casa / "partito" + "'"),
                                     .gruppo = true,
                                     .prima = [](pid_t) { return false; },
                                     .trattieni = true});
  EXPECT_FALSE(rifiutato.partito);
  EXPECT_FALSE(prova::esiste(casa / "partito"));
}

TEST(Processo, StaccatoParteESiLascia) {
  prova::Cartella casa;
  auto segno = casa / "fatto";
  // It waits for a file only the caller writes after esegui returned: esegui did not wait for it.
  auto e = Processo::esegui({.argomenti = sh("while ! test -e '" + casa / "via" +
                                             "'; do sleep 0.01; done; echo $PPID > '" + segno + "'"),
                             .uscita = Flusso::cattura,
                             .staccato = true});
  EXPECT_TRUE(e.partito);
  EXPECT_TRUE(e.uscita.empty());
  prova::scrivi(casa / "via", "");
  prova::aspetta([&] { return !prova::leggi(segno).empty(); }, 20);
  ASSERT_FALSE(prova::leggi(segno).empty());
  EXPECT_NE(std::stol(prova::leggi(segno)), static_cast<long>(::getpid()));  // nobody's child here
}

}  // namespace
}  // namespace tesmo
