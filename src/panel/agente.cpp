#include "panel/agente.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/file.hpp"
#include "base/git.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"
#include "panel/ospite.hpp"
#include "panel/pannello.hpp"

namespace tesmo::Pannello {

namespace {

std::string casa() {
  const char* c = std::getenv("HOME");
  return c != nullptr ? c : "";
}

int errore(const std::string& testo) {
  std::fprintf(stderr, "tesmo-pannello: %s\n", testo.c_str());
  return 1;
}

// The file a host file's bytes really go to: through a link, its target.
std::optional<std::string> destinazione(const std::string& percorso, std::string& motivo) {
  std::error_code errore;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(percorso, errore))) return percorso;
  auto bersaglio = std::filesystem::canonical(percorso, errore);
  if (errore) motivo = percorso + " è un collegamento a un file che non c'è: non lo tocco.";
  return errore ? std::nullopt : std::optional(bersaglio.string());
}

// A host file read for a change: its text ("{}" when it does not exist yet), or why it is left alone.
struct Letto {
  std::string vero{};
  bool esiste = false;
  struct stat info {};
  std::string testo{};
  std::string rifiuto{};
};

Letto leggi(const FileOspite& f) {
  Letto l;
  auto vero = destinazione(f.percorso, l.rifiuto);
  if (!vero) return l;
  l.vero = *vero;
  l.esiste = ::stat(vero->c_str(), &l.info) == 0;
  const auto& p = f.percorso;
  if (l.esiste && S_ISDIR(l.info.st_mode)) return l.rifiuto = p + " è una cartella.", l;
  if (l.esiste && !S_ISREG(l.info.st_mode)) return l.rifiuto = p + " non è un file normale: non lo tocco.", l;
  auto testo = l.esiste ? leggiFile(*vero) : std::optional<std::string>("");
  if (!testo) return l.rifiuto = p + " c'è ma non si legge per intero: non lo tocco.", l;
  l.testo = rifila(*testo).empty() ? "{}" : *testo;
  if (l.testo.find('\0') != std::string::npos || !profonditaEntro(l.testo, kProfonditaMassima))
    return l.rifiuto = p + " non è JSON: non lo tocco.", l;
  auto valore = JsonOrdinato::parse(l.testo, nullptr, false);
  if (valore.is_discarded() || !Documento::da(l.testo))
    return l.rifiuto = p + " non è JSON: non lo tocco.", l;
  if (!valore.is_object()) return l.rifiuto = p + " non è un oggetto JSON: non lo tocco.", l;
  if (auto strano = formaStrana(valore, f.dove)) l.rifiuto = p + ": " + *strano + ": non lo tocco.";
  return l;
}

// Replaces the file whole: an existing one keeps its mode (and, under sudo, its owner, given to the new file
// before it takes the old one's place, never afterwards by path) since the host's files may hold secrets; a
// new one is the user's alone.
std::optional<std::string> scrivi(const FileOspite& f, const Letto& l, const std::string& nuovo) {
  int esito = creaCartelle(cartellaDi(l.vero));
  std::optional<Proprietario> proprietario;
  if (l.esiste && (l.info.st_uid != ::geteuid() || l.info.st_gid != ::getegid()))
    proprietario = Proprietario{.utente = l.info.st_uid, .gruppo = l.info.st_gid};
  if (esito == 0)
    esito = scriviAtomico(l.vero, nuovo, l.esiste ? (l.info.st_mode & 07777) : 0600, true, proprietario);
  if (esito != 0) return "non riesco a scrivere " + f.percorso + ": " + std::strerror(esito) + ".";
  return std::nullopt;
}

// Tesmo's member of one host file changed, every other byte as it was: worked out first, for every file,
// so that a file left alone with its reason leaves the others untouched too.
struct Piano {
  FileOspite file{};
  Letto letto{};
  std::string nuovo{};
};

// One file named twice (the hooks and the servers in the same file) gets both changes in one plan.
std::optional<std::string> prepara(const FileOspite& f, bool ganci, bool togli, std::vector<Piano>& piani) {
  Piano piano{f, leggi(f), ""};
  const auto& l = piano.letto;
  if (!l.rifiuto.empty()) return l.rifiuto;
  Piano* stesso = nullptr;
  for (auto& altro : piani) {
    if (altro.letto.vero == l.vero) stesso = &altro;
  }
  const auto& prima = stesso ? stesso->nuovo : l.testo;
  Cambio c = ganci ? Cambio{conGanci(prima, f.tesmo, togli), ""} : conServer(prima, f.dove, f.tesmo, togli);
  if (!c.rifiuto.empty()) return f.percorso + ": " + c.rifiuto;
  if (stesso) {
    stesso->nuovo = c.testo;
  } else {
    piano.nuovo = c.testo;
    piani.push_back(std::move(piano));
  }
  return std::nullopt;
}

// What was done, or why not.
std::optional<std::string> esegui(const Piano& p, bool togli, std::string& detto) {
  const auto& f = p.file;
  if (p.nuovo == p.letto.testo) {
    detto = "Niente da cambiare in " + f.percorso + ".";
    return std::nullopt;  // not even created
  }
  // A file that held only tesmo's entries goes with them, as if it had never been written.
  auto resto = Documento::da(p.nuovo)->figli({});
  if (togli && resto && resto->empty()) {
    if (::unlink(p.letto.vero.c_str()) != 0 && errno != ENOENT)
      return "non riesco a togliere " + f.percorso + ": " + std::strerror(errno) + ".";
    detto = "Tolto " + f.percorso + ": c'era solo Tesmo.";
    return std::nullopt;
  }
  if (auto fallito = scrivi(f, p.letto, p.nuovo)) return fallito;
  detto = (togli ? "Tolto Tesmo da " : "Scritto ") + f.percorso + ".";
  return std::nullopt;
}

std::string mostra(const std::vector<std::string>& dove) {
  std::string testo;
  for (const auto& k : dove) testo += (testo.empty() ? "" : " > ") + JsonOrdinato(k).dump();
  return testo;
}

// What each scope would write, and where: printed when no scope is chosen.
void proponi(const std::string& progetto, const std::string& tesmo) {
  std::printf(
      "Dove collegare l'host degli agenti (i ganci che eseguono \"tesmo hook\", il server MCP \"tesmo "
      "mcp\"):\n\n");
  struct Riga {
    Ambito ambito;
    const char* opzione;
    const char* cosa;
  };
  for (const auto& r :
       {Riga{Ambito::utente, "--utente",
             "consigliato: vale per ogni progetto e ogni worktree; il gancio tace dove un progetto "
             "non è acceso"},
        Riga{Ambito::progetto, "--progetto",
             "da mettere in git: i comandi sono \"tesmo hook\" e \"tesmo mcp\" senza percorso, "
             "tesmo va trovato nel PATH"},
        Riga{Ambito::locale, "--locale", "solo tu, solo nella cartella principale del progetto"}}) {
    std::printf("  tesmo-pannello agente %s\n      %s\n", r.opzione, r.cosa);
    auto f = fileDellAmbito(r.ambito, progetto, tesmo);
    if (!f) {
      std::printf("      da una cartella del progetto\n");
      continue;
    }
    std::printf("      ganci:      %s (%s)\n", f->ganci.percorso.c_str(), mostra(f->ganci.dove).c_str());
    std::printf("      server MCP: %s (%s)\n", f->server.percorso.c_str(), mostra(f->server.dove).c_str());
  }
  auto ganci = JsonOrdinato::parse(conGanci("{}", tesmo, false));
  auto server = JsonOrdinato::parse(conServer("{}", {"mcpServers"}, tesmo, false).testo);
  std::printf(
      "\nO a mano, in altri file: tesmo-pannello agente --impostazioni FILE --mcp FILE, con\n%s\ne\n%s\n"
      "L'host va avviato nella cartella di lavoro dell'agente: da lì \"tesmo mcp\" capisce il progetto e il "
      "ramo.\n",
      ganci.dump(2).c_str(), server.dump(2).c_str());
}

bool sulPercorso(const std::string& nome) {
  const char* path = std::getenv("PATH");
  for (const auto& cartella : dividi(path != nullptr ? path : "", ':')) {
    if (!cartella.empty() && ::access((cartella + "/" + nome).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

std::string cartellaUtente() {
  const char* altra = std::getenv("CLAUDE_CONFIG_DIR");
  return altra != nullptr && altra[0] != '\0' ? std::string(altra) : casa() + "/.claude";
}

std::string fileServerUtente() {
  const char* altra = std::getenv("CLAUDE_CONFIG_DIR");
  return altra != nullptr && altra[0] != '\0' ? std::string(altra) + "/.claude.json"
                                              : casa() + "/.claude.json";
}

std::optional<FileDellAmbito> fileDellAmbito(Ambito ambito, const std::string& progetto,
                                             const std::string& tesmo) {
  switch (ambito) {
    case Ambito::utente:
      return FileDellAmbito{{cartellaUtente() + "/settings.json", {"hooks"}, tesmo},
                            {fileServerUtente(), {"mcpServers"}, tesmo}};
    case Ambito::progetto:
      if (progetto.empty()) return std::nullopt;
      return FileDellAmbito{{progetto + "/.claude/settings.json", {"hooks"}, "tesmo"},
                            {progetto + "/.mcp.json", {"mcpServers"}, "tesmo"}};
    case Ambito::locale:
      if (progetto.empty()) return std::nullopt;
      return FileDellAmbito{{progetto + "/.claude/settings.local.json", {"hooks"}, tesmo},
                            {fileServerUtente(), {"projects", progetto, "mcpServers"}, tesmo}};
    case Ambito::nessuno:
      break;
  }
  return std::nullopt;
}

bool cablato(const FileOspite& file, bool ganci) {
  auto l = leggi(file);
  if (!l.rifiuto.empty() || !l.esiste) return false;
  if (ganci) return conGanci(l.testo, file.tesmo, false) == l.testo;
  auto c = conServer(l.testo, file.dove, file.tesmo, false);
  return c.rifiuto.empty() && c.testo == l.testo;
}

int agente(const SceltaAgente& s, const std::string& tesmo) {
  auto chiave = chiaveDi(cartellaCorrente());
  auto progetto = chiave.value_or("");
  std::vector<std::pair<FileOspite, bool>> file;
  if (s.ambito != Ambito::nessuno) {
    auto f = fileDellAmbito(s.ambito, progetto, tesmo);
    if (!f)
      return errore(cartellaCorrente() +
                    " non è un progetto Git: --progetto e --locale vanno dati da una sua cartella.");
    file = {{f->ganci, true}, {f->server, false}};
  }
  if (s.impostazioni) file.push_back({{*s.impostazioni, {"hooks"}, tesmo}, true});
  if (s.mcp) file.push_back({{*s.mcp, {"mcpServers"}, tesmo}, false});
  if (file.empty()) {
    proponi(progetto, tesmo);
    return 0;
  }
  std::vector<Piano> piani;
  for (const auto& [f, ganci] : file) {
    if (auto no = prepara(f, ganci, s.togli, piani)) return errore(*no);
  }
  for (const auto& piano : piani) {
    std::string detto;
    if (auto fallito = esegui(piano, s.togli, detto)) return errore(*fallito);
    std::printf("%s\n", detto.c_str());
  }
  if (s.ambito == Ambito::progetto && !s.togli) {
    std::printf(
        "I comandi sono \"tesmo hook\" e \"tesmo mcp\" senza percorso, così i file si possono mettere in "
        "git:\n"
        "fai commit di .claude/settings.json e .mcp.json perché ogni worktree nuovo li abbia.\n");
    if (!sulPercorso("tesmo"))
      std::printf("Attenzione: tesmo non è nel PATH di questa shell: l'host non lo troverebbe.\n");
  }
  return 0;
}

}  // namespace tesmo::Pannello
