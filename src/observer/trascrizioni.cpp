#include "observer/trascrizioni.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/file.hpp"
#include "base/mappa.hpp"
#include "base/texto.hpp"

namespace tesmo {

namespace {

constexpr std::size_t kBlocco = std::size_t{64} << 20;
constexpr std::size_t kRigaMassima = std::size_t{64} << 20;  // longer lines are dropped, never kept whole
// Every so many passes each folder is looked at even without a notification: a change none reported (a
// folder removed and made again) is then seen.
constexpr unsigned kRipasso = 30;

// The .jsonl files of a folder, ascending, so that a session's file is read before its subagents'.
std::vector<std::string> trascrizioni(const std::string& cartella) {
  std::vector<std::string> file;
  std::error_code errore;
  for (std::filesystem::directory_iterator it(cartella, errore), fine; !errore && it != fine;
       it.increment(errore)) {
    auto nome = it->path().filename().string();
    if (finisceCon(nome, ".jsonl")) file.push_back(it->path().string());
  }
  std::sort(file.begin(), file.end());
  return file;
}

// Whether the line holds "usage" as a JSON key or string: the one test every line of a transcript takes, so
// it looks at 16 bytes at a time for a 'u' with a 'g' three bytes on before comparing anything.
bool nominaUso(std::string_view riga) {
  constexpr std::string_view kCercato = "\"usage\"";
  const char* p = riga.data();
  std::size_t n = riga.size(), i = 0;
  if (n < kCercato.size()) return false;
  auto trovato = [&](std::size_t da) { return std::memcmp(p + da, kCercato.data(), kCercato.size()) == 0; };
#if defined(__SSE2__)
  const auto u = _mm_set1_epi8('u'), g = _mm_set1_epi8('g');
  for (; i + 16 + kCercato.size() <= n; i += 16) {
    auto a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    auto b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 4));
    auto maschera =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, u), _mm_cmpeq_epi8(b, g))));
    while (maschera != 0) {
      if (trovato(i + static_cast<std::size_t>(__builtin_ctz(maschera)))) return true;
      maschera &= maschera - 1;
    }
  }
#endif
  for (; i + kCercato.size() <= n; ++i) {
    if (p[i + 1] == 'u' && trovato(i)) return true;
  }
  return false;
}

}  // namespace

Trascrizioni::Trascrizioni(std::shared_ptr<Sentinella::Budget> budget) : sentinella_(std::move(budget)) {}

std::vector<std::string> Trascrizioni::radiciOspite() {
  std::vector<std::string> radici;
  if (const char* altra = std::getenv("CLAUDE_CONFIG_DIR"); altra != nullptr && altra[0] == '/')
    radici.push_back(pulisciPercorso(altra));
  if (const char* casa = std::getenv("HOME"); casa != nullptr && casa[0] == '/') {
    auto solita = pulisciPercorso(std::string(casa) + "/.claude");
    if (std::find(radici.begin(), radici.end(), solita) == radici.end()) radici.push_back(solita);
  }
  return radici;
}

void Trascrizioni::leggi(const std::vector<std::string>& cartelle, const std::vector<std::string>& radici,
                         std::int64_t oggi) {
  std::vector<std::string> volute;
  for (const auto& radice : radici) {
    for (const auto& c : cartelle) volute.push_back(radice + "/projects/" + Spesa::cartellaTrascrizioni(c));
  }
  std::sort(volute.begin(), volute.end());
  volute.erase(std::unique(volute.begin(), volute.end()), volute.end());
  // Only folders that exist can be watched; one that appears later is watched from the pass that finds it.
  std::vector<std::string> esistenti;
  for (const auto& v : volute) {
    if (eCartella(v)) esistenti.push_back(v);
  }
  if (esistenti != sorvegliate_) {
    sentinella_.sorveglia(esistenti);
    sorvegliate_ = esistenti;
  }
  sentinella_.leggi();
  bool ripasso = ++giri_ % kRipasso == 0;
  for (const auto& cartella : esistenti) {
    if (!ripasso && sentinella_.ferma(cartella)) continue;
    sentinella_.calma(cartella);  // before reading: what is written meanwhile counts for the next pass
    leggiCartella(cartella, oggi);
  }
  conto_.inizia(oggi);  // a day with nothing read still starts from nothing
}

void Trascrizioni::leggiCartella(const std::string& cartella, std::int64_t oggi) {
  for (const auto& sessione : trascrizioni(cartella)) {
    leggiFile(sessione, oggi, "");
    // Subagents count for the session that started them: <session id>/subagents/agent-<id>.jsonl.
    auto padre = sessione.substr(0, sessione.size() - 6);
    if (!eCartella(padre + "/subagents")) continue;
    auto cwd = file_[sessione].ultimoCwd;
    for (const auto& agente : trascrizioni(padre + "/subagents")) leggiFile(agente, oggi, cwd);
  }
}

void Trascrizioni::leggiFile(const std::string& percorso, std::int64_t oggi, const std::string& cwdPadre) {
  auto aperto = apriRegolare(percorso);
  if (!aperto) return;
  auto& f = file_[percorso];
  const auto& id = aperto->identita;
  if (id.dispositivo != f.dispositivo || id.inode != f.inode ||
      aperto->dimensione < f.fatti + f.resto.size()) {
    // Another file in its place, or the same one cut short: all of it again. Responses counted already are
    // recognised by their ids and not counted twice.
    f = File{id.dispositivo, id.inode, 0, {}, false, {}};
    // Last written before today began: it holds no line of today.
    if (id.modificato < oggi * 86400 * std::int64_t{1000000000}) f.fatti = aperto->dimensione;
  }
  std::uint64_t da = f.fatti + f.resto.size();
  while (da < aperto->dimensione) {
    // Mapped rather than copied: most of a transcript is passed over, and copying it costs more than that.
    auto fineTratto = std::min<std::uint64_t>(da + kBlocco, aperto->dimensione);
    auto mappato = FileMappato::tratto(*aperto, da, fineTratto);
    std::string_view blocco;
    if (mappato) {
      blocco = mappato->testo();
    } else if (leggiTratto(aperto->fd, da, fineTratto - da, blocco_) > 0) {
      blocco = blocco_;
    }
    if (blocco.empty()) break;
    letti_ += blocco.size();
    da += blocco.size();
    for (;;) {
      const auto* fine = static_cast<const char*>(std::memchr(blocco.data(), '\n', blocco.size()));
      if (fine == nullptr) break;
      auto lunghezza = static_cast<std::size_t>(fine - blocco.data());
      auto dalResto = f.resto.size();  // the line's start, kept from an earlier read
      if (f.scarta) {
        f.scarta = false;
      } else if (dalResto > 0) {
        f.resto.append(blocco.data(), lunghezza);
        riga(f.resto, oggi, f, cwdPadre);
      } else {
        riga(blocco.substr(0, lunghezza), oggi, f, cwdPadre);
      }
      f.fatti += dalResto + lunghezza + 1;
      f.resto.clear();
      blocco.remove_prefix(lunghezza + 1);
    }
    // What is left is the start of a line not ended yet: kept, unless it is past all measure.
    if (f.scarta || f.resto.size() + blocco.size() > kRigaMassima) {
      f.fatti += f.resto.size() + blocco.size();
      f.resto.clear();
      f.scarta = true;
    } else {
      f.resto.append(blocco);
    }
  }
  chiudi(aperto->fd);
}

void Trascrizioni::riga(std::string_view testo, std::int64_t oggi, File& file, const std::string& cwdPadre) {
  // Most lines are not a response: only those that name a usage are parsed at all.
  if (!nominaUso(testo)) return;
  auto r = Spesa::leggiRiga(testo);
  if (!r) return;
  if (!r->cwd.empty()) file.ultimoCwd = r->cwd;
  conto_.aggiungi(*r, oggi, cwdPadre);
}

}  // namespace tesmo
