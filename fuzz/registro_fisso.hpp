// A small registry that the fuzz targets judge against.
#pragma once

#include "registry/registro.hpp"

namespace tesmo::fuzz {

inline constexpr double kOra = 1'000'000;

inline const Registro& registroFisso() {
  static const Registro registro = [] {
    ProgettoRegistro p;
    p.nome = "p";
    p.tronco = "main";
    p.guardia = true;
    Sessione mia;
    mia.id = "s1";
    mia.ramo = "mio";
    mia.radice = "/w/p";
    mia.file = {"a.txt"};
    Sessione altra = mia;
    altra.id = "s2";
    altra.ramo = "altro";
    altra.radice = "/w/altro";
    altra.sporchi = {"b.txt", "é.txt"};
    altra.remoto = "Mac";
    Sessione rotta = mia;
    rotta.id = "s3";
    rotta.ramo = "rotto";
    rotta.radice = "/w/rotto";
    rotta.stato = StatoSessione::daSistemare;
    rotta.scontro = Scontro{"mio", {"a.txt"}};
    p.sessioni = {mia, altra, rotta};
    p.prenotazioni = {{"altro", {"docs/", "c.txt"}, 0}};
    p.previsti = {{{"mio", "altro"}, {"a.txt"}}};
    p.riservati = {"make test", "npm run build"};
    p.cartelle = {"/fuori"};
    p.coda = {"x"};
    p.semaforo = Lanterna{"altro", "make", 1, 2};
    Registro r;
    r.aggiornato = kOra;
    r.progetti["/w/p"] = p;
    return r;
  }();
  return registro;
}

}  // namespace tesmo::fuzz
