# Homebrew formula for tesmo, built from source with CMake. A release sets `url` and `sha256` to its
# tarball (and `homepage` to the project's published address); until then the formula builds the
# repository it sits in:
#   brew install --HEAD --formula ./dist/homebrew/tesmo.rb
class Tesmo < Formula
  desc "Keeps order among AI coding agents working at once on one Git project"
  homepage "https://github.com/tesmo/tesmo"
  license "MIT"
  head "file://#{File.expand_path("../..", __dir__)}", using: :git, branch: "main"

  depends_on "cmake" => :build
  depends_on "nlohmann-json" => :build
  depends_on "utf8proc"

  def install
    system "cmake", "-S", ".", "-B", "build", "-DTESMO_TESTS=OFF", *std_cmake_args
    system "cmake", "--build", "build"
    system "cmake", "--install", "build"
  end

  # The observer as the user's launchd agent: started at login, started again when it ends (a second
  # observer on the same data directory exits at once, hence the delay), with Homebrew's programs on PATH.
  service do
    run opt_bin/"tesmo-osserva"
    keep_alive true
    restart_delay 10
    process_type :background
    environment_variables PATH: std_service_path_env
    log_path var/"log/tesmo-osserva.log"
    error_log_path var/"log/tesmo-osserva.log"
  end

  def caveats
    <<~EOS
      The observer runs as a launchd agent with:
        brew services start tesmo
      tesmo-pannello agente prints the agent host's configuration, and tesmo-pannello accendi switches a
      project on. git comes with Apple's command-line tools: xcode-select --install
    EOS
  end

  test do
    assert_match "Uso: tesmo pronto", shell_output(bin/"tesmo")
    assert_match "tesmo-osserva", shell_output("#{bin}/tesmo-osserva --version")
  end
end
