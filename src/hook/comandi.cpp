#include <algorithm>

#include "base/texto.hpp"
#include "hook/vigile.hpp"

namespace tesmo::Vigile {

namespace {

// Drops quoted text and comments, one user-perceived character at a time.
std::vector<std::string_view> pulisci(std::string_view riga) {
  std::vector<std::string_view> pulita;
  std::string_view quota;
  bool commento = false;
  std::string_view precedente = " ";
  for (auto c : grafemi(riga)) {
    if (commento) {
      if (c == "\n") {
        pulita.push_back(c);
        precedente = c;
        commento = false;
      }
    } else if (!quota.empty()) {
      if (c == quota) quota = {};
    } else if (c == "\"" || c == "'") {
      quota = c;
      pulita.push_back(" ");
      precedente = " ";
    } else if (c == "#" && (precedente == " " || precedente == "\n" || precedente == "\t")) {
      commento = true;
    } else {
      pulita.push_back(c);
      precedente = c;
    }
  }
  return pulita;
}

// "&&" (or "||") read as ";".
std::vector<std::string_view> sostituisci(const std::vector<std::string_view>& caratteri, std::string_view coppia) {
  std::vector<std::string_view> risultato;
  for (std::size_t i = 0; i < caratteri.size(); ++i) {
    if (caratteri[i] == coppia && i + 1 < caratteri.size() && caratteri[i + 1] == coppia) {
      risultato.push_back(";");
      ++i;
    } else {
      risultato.push_back(caratteri[i]);
    }
  }
  return risultato;
}

std::vector<std::string> parole(const std::vector<std::string_view>& pezzo) {
  std::vector<std::string> risultato;
  std::string parola;
  for (auto c : pezzo) {
    if (c == " " || c == "\t") {
      if (!parola.empty()) risultato.push_back(std::move(parola));
      parola.clear();
    } else {
      parola += c;
    }
  }
  if (!parola.empty()) risultato.push_back(std::move(parola));
  auto assegnazione = [](const std::string& p) { return p.find('=') != std::string::npos && p.rfind('-', 0) != 0; };
  auto primo = std::find_if_not(risultato.begin(), risultato.end(), assegnazione);
  risultato.erase(risultato.begin(), primo);
  return risultato;
}

bool eParola(const std::vector<std::string>& argomenti, std::initializer_list<std::string_view> cercate) {
  return std::any_of(argomenti.begin(), argomenti.end(), [&](const std::string& a) {
    return std::find(cercate.begin(), cercate.end(), a) != cercate.end();
  });
}

std::string testoUnione() {
  return "Tesmo: le unioni le fa Tesmo, una alla volta. Salva tutto e lancia: " + eseguibile() +
         " pronto \"cosa hai fatto\"";
}

std::optional<std::string> giudicaGit(std::vector<std::string> parole, const std::string& tronco) {
  if (parole.empty() || parole.front() != "git") return std::nullopt;
  std::size_t i = 1;
  while (i < parole.size() && parole[i].rfind('-', 0) == 0) {
    bool conValore = parole[i] == "-C" || parole[i] == "-c";
    i += conValore ? 2 : 1;
  }
  if (i >= parole.size()) return std::nullopt;
  const auto& sotto = parole[i];
  std::vector<std::string> argomenti(parole.begin() + static_cast<std::ptrdiff_t>(i) + 1, parole.end());
  bool pulizia = eParola(argomenti, {"--abort", "--continue", "--quit", "--skip"});
  if (sotto == "merge") {
    if (!pulizia && !eParola(argomenti, {ramoRaccolta})) return testoUnione();
  } else if (sotto == "rebase") {
    auto remoto = "origin/" + tronco;
    if (!pulizia && eParola(argomenti, {tronco, remoto})) return testoUnione();
  } else if (sotto == "push") {
    return "Tesmo: niente push. Il tronco lo muove chi usa Tesmo, da Tesmo.";
  } else if (sotto == "add") {
    if (eParola(argomenti, {"-A", "--all", "."})) {
      return "Tesmo: aggiungi solo i tuoi file, per nome. git add -A prende anche il lavoro degli altri.";
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::vector<std::string>> comandi(std::string_view riga) {
  auto caratteri = sostituisci(sostituisci(pulisci(riga), "&"), "|");
  std::vector<std::vector<std::string>> risultato;
  std::vector<std::string_view> pezzo;
  auto chiudi = [&] {
    if (!pezzo.empty()) risultato.push_back(parole(pezzo));
    pezzo.clear();
  };
  for (auto c : caratteri) {
    if (c == ";" || c == "|" || c == "\n") {
      chiudi();
    } else {
      pezzo.push_back(c);
    }
  }
  chiudi();
  return risultato;
}

std::optional<std::string> comandoPericoloso(std::string_view riga, const std::string& tronco) {
  for (auto& parole : comandi(riga)) {
    if (auto testo = giudicaGit(std::move(parole), tronco)) return testo;
  }
  return std::nullopt;
}

std::optional<std::string> comandoRiservato(std::string_view riga, const std::vector<std::string>& riservati) {
  for (const auto& parole : comandi(riga)) {
    for (const auto& voce : riservati) {
      auto parti = dividi(voce, ' ');
      if (parti.empty() || parole.size() < parti.size()) continue;
      if (std::equal(parti.begin(), parti.end(), parole.begin(), [](const auto& a, const auto& b) { return uguali(a, b); })) {
        return voce;
      }
    }
  }
  return std::nullopt;
}

}  // namespace tesmo::Vigile
