#include "spesa.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "base/file.hpp"
#include "base/json.hpp"
#include "misura.hpp"
#include "observer/trascrizioni.hpp"
#include "registry/spesa.hpp"

namespace tesmo::banco {

namespace fs = std::filesystem;

namespace {

double secondi() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string oggiIso() {
  std::time_t t = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char testo[32];
  std::strftime(testo, sizeof testo, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return testo;
}

// A transcript's typical mix, per response: the user's turn with a tool's result (the bulk), the
// assistant's reply written three times as it streams (two placeholder copies, then the full one), and a
// small bookkeeping line.
std::string risposta(std::mt19937& caso, int n, const std::string& cwd, const std::string& quando) {
  std::uniform_int_distribution<int> lungo(500, 6000), corto(100, 1500);
  std::string risultato(static_cast<std::size_t>(lungo(caso)), 'x');
  for (std::size_t i = 0; i < risultato.size(); i += 61) risultato[i] = ' ';
  std::string testo;
  Json blocco = {{"type", "tool_result"},
                 {"tool_use_id", "t" + std::to_string(n)},
                 {"content", risultato + " {\"usage\": 1}"}};
  Json utente = {{"type", "user"}, {"timestamp", quando}, {"cwd", cwd}, {"sessionId", "s"}};
  utente["message"] = {{"role", "user"}, {"content", Json::array({blocco})}};
  testo += utente.dump() + "\n";
  std::string pensiero(static_cast<std::size_t>(corto(caso)), 'y');
  for (int copia = 0; copia < 3; ++copia) {
    testo += Json{{"type", "assistant"},
                  {"timestamp", quando},
                  {"cwd", cwd},
                  {"sessionId", "s"},
                  {"requestId", "req_" + std::to_string(n)},
                  {"isSidechain", false},
                  {"gitBranch", "b"},
                  {"message",
                   {{"id", "msg_" + std::to_string(n)},
                    {"model", "claude-sonnet-4-5-20250929"},
                    {"role", "assistant"},
                    {"content", {{{"type", "text"}, {"text", pensiero}}}},
                    {"usage",
                     {{"input_tokens", 12},
                      {"output_tokens", copia < 2 ? 1 : 400},
                      {"cache_creation_input_tokens", 2000},
                      {"cache_read_input_tokens", 60000},
                      {"cache_creation",
                       {{"ephemeral_5m_input_tokens", 2000}, {"ephemeral_1h_input_tokens", 0}}}}}}},
                  {"uuid", "u" + std::to_string(n)}}
                 .dump() +
             "\n";
  }
  testo += R"({"type":"system","subtype":"turn_duration","durationMs":1234,"timestamp":")" + quando + "\"}\n";
  return testo;
}

// Sessions' transcripts of `cartelle` working folders under `radice`, about `byte` bytes in all.
std::vector<std::string> genera(const std::string& radice, int cartelle, int sessioni, std::uint64_t byte) {
  std::mt19937 caso(7);
  std::vector<std::string> lavori;
  auto quando = oggiIso();
  std::uint64_t scritti = 0;
  int n = 0;
  std::vector<std::ofstream> file;
  for (int c = 0; c < cartelle; ++c) {
    lavori.push_back("/lavoro/agente-" + std::to_string(c));
    auto dove = radice + "/projects/" + Spesa::cartellaTrascrizioni(lavori.back());
    fs::create_directories(dove);
    for (int s = 0; s < sessioni; ++s) file.emplace_back(dove + "/s" + std::to_string(s) + ".jsonl");
  }
  while (scritti < byte) {
    for (std::size_t f = 0; f < file.size() && scritti < byte; ++f) {
      auto testo = risposta(caso, n++, lavori[f / static_cast<std::size_t>(sessioni)], quando);
      file[f] << testo;
      scritti += testo.size();
    }
  }
  return lavori;
}

std::int64_t oggi() { return static_cast<std::int64_t>(std::time(nullptr) / 86400); }

// CPU seconds a process has used, from the scheduler's own count in nanoseconds (clock ticks are too coarse
// for a process that sleeps nearly all the time).
double cpuDi(pid_t pid) {
  auto testo = leggiFile("/proc/" + std::to_string(pid) + "/schedstat");
  return testo ? std::stod(*testo) / 1e9 : 0;
}

void guarda(const std::string& pannello, const std::string& lavoro) {
  if (!fs::exists("/usr/bin/tmux")) {
    std::printf("\n(guarda: tmux is missing, its idle CPU is not measured)\n");
    return;
  }
  auto dati = lavoro + "/dati-guarda";
  fs::create_directories(dati);
  fs::permissions(dati, fs::perms::owner_all);
  auto registro = [&](double aggiornato) {
    Json sessioni = Json::array();
    for (int i = 0; i < 10; ++i) {
      sessioni.push_back({{"id", "s" + std::to_string(i)},
                          {"ramo", "ramo-" + std::to_string(i)},
                          {"cartella", "/w/" + std::to_string(i)},
                          {"radice", "/w/" + std::to_string(i)},
                          {"stato", "lavora"},
                          {"eta", 3},
                          {"file", {"a.txt"}},
                          {"sporchi", Json::array()},
                          {"nota", ""},
                          {"remoto", ""},
                          {"spesa", 0.5}});
    }
    Json p = {{"nome", "app"},
              {"tronco", "main"},
              {"guardia", true},
              {"sessioni", sessioni},
              {"sovrapposizioni", Json::array()},
              {"coda", Json::array()},
              {"raccolta", Json::array()},
              {"previsti", Json::array()},
              {"cicatrici", Json::array()},
              {"riservati", Json::array()},
              {"prenotazioni", Json::array()},
              {"budget", 5},
              {"spesaOggi", 1},
              {"cartelle", Json::array()}};
    scriviAtomico(dati + "/registro.json",
                  Json{{"aggiornato", aggiornato}, {"progetti", {{"/w/app", p}}}}.dump());
  };
  registro(static_cast<double>(std::time(nullptr)));
  auto presa = lavoro + "/tmux.sock";
  auto tmux = [&](const std::string& argomenti) {
    return std::system(("/usr/bin/tmux -S '" + presa + "' " + argomenti + " >/dev/null 2>&1").c_str());
  };
  tmux("new-session -d -s g -x 100 -y 40 \"exec env TESMO_HOME='" + dati + "' '" + pannello + "' guarda\"");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto pidTesto = std::string(256, '\0');
  auto* tubo = ::popen(("/usr/bin/tmux -S '" + presa + "' display -p -t g '#{pane_pid}'").c_str(), "r");
  auto letti = std::fread(pidTesto.data(), 1, pidTesto.size(), tubo);
  ::pclose(tubo);
  auto pid = static_cast<pid_t>(std::atoi(pidTesto.substr(0, letti).c_str()));
  constexpr double kDurata = 30;
  std::printf(
      "\n### tesmo-pannello guarda, 10 agents on a 100×40 tmux screen (CPU of one core, %.0f s each)\n\n",
      kDurata);
  std::printf("| registry | CPU | CPU per second |\n|---|---|---|\n");
  for (bool cambia : {false, true}) {
    double cpu0 = cpuDi(pid), t0 = secondi();
    while (secondi() - t0 < kDurata) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      if (cambia) registro(static_cast<double>(std::time(nullptr)));  // as the observer writes it
    }
    double cpu = cpuDi(pid) - cpu0, durata = secondi() - t0;
    std::printf("| %s | %.3f%% | %.3f ms |\n", cambia ? "rewritten every 2 s" : "unchanged",
                cpu / durata * 100, cpu / durata * 1e3);
  }
  tmux("kill-server");
}

}  // namespace

void spesa(const std::string& pannello, const std::string& lavoro, int giri) {
  auto radice = lavoro + "/ospite";
  constexpr std::uint64_t kByte = std::uint64_t{1} << 30;
  auto lavori = genera(radice, 5, 4, kByte);
  std::uint64_t totale = 0;
  for (const auto& e : fs::recursive_directory_iterator(radice))
    totale += e.is_regular_file() ? e.file_size() : 0;
  std::printf("\n### Spend: transcripts read by the observer (in process)\n\n");
  std::printf("| pass | transcripts | bytes read | time | GB per second |\n|---|---|---|---|---|\n");
  std::vector<double> tempi;
  std::uint64_t letti = 0;
  for (int i = 0; i < 5; ++i) {
    Trascrizioni t;
    double t0 = secondi();
    t.leggi(lavori, {radice}, oggi());
    tempi.push_back(secondi() - t0);
    letti = t.byteLetti();
  }
  auto s = statistica(tempi);
  std::printf(
      "| cold, page cache warm (5 runs) | %.2f GB, 20 sessions in 5 folders | %.2f GB | %s | %.2f |\n",
      static_cast<double>(totale) / 1e9, static_cast<double>(letti) / 1e9, ms(s).c_str(),
      static_cast<double>(letti) / 1e9 / s.mediana);
  fs::remove_all(radice);

  // 50 sessions, each in a worktree of its own, then passes in which nothing changed.
  auto piccole = lavoro + "/ospite-50";
  auto cinquanta = genera(piccole, 50, 1, std::uint64_t{50} << 20);
  Trascrizioni t;
  t.leggi(cinquanta, {piccole}, oggi());
  auto primo = t.byteLetti();
  tempi.clear();
  for (int i = 0; i < giri; ++i) {
    double t0 = secondi();
    t.leggi(cinquanta, {piccole}, oggi());
    tempi.push_back(secondi() - t0);
  }
  s = statistica(tempi);
  std::printf("| idle, %d passes | 50 sessions in 50 folders, %.0f MB | %llu bytes | %s per pass | — |\n",
              giri, static_cast<double>(primo) / 1e6, static_cast<unsigned long long>(t.byteLetti() - primo),
              ms(s).c_str());
  // One line appended: that line alone is read.
  std::ofstream(piccole + "/projects/" + Spesa::cartellaTrascrizioni(cinquanta[7]) + "/s0.jsonl",
                std::ios::app)
      << risposta(*std::make_unique<std::mt19937>(1), 999999, cinquanta[7], oggiIso());
  auto prima = t.byteLetti();
  double t0 = secondi();
  t.leggi(cinquanta, {piccole}, oggi());
  std::printf("| one response appended to one of them | 50 sessions | %llu bytes | %.3f ms | — |\n",
              static_cast<unsigned long long>(t.byteLetti() - prima), (secondi() - t0) * 1e3);
  fs::remove_all(piccole);
  guarda(pannello, lavoro);
}

}  // namespace tesmo::banco
