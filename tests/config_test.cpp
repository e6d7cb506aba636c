// Resolution of configuration variables and the .env loading order. These tests change
// the process environment, so they live in a binary of their own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "config.hpp"
#include "helpers/temp_dir.hpp"

using test_helpers::ScopedEnv;
using test_helpers::TempDir;

namespace {
// Tells unset (nullopt) apart from set-but-empty, which the TARNVEL_S4 check depends on.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}
}  // namespace

TEST(ConfigResolve, EnvironmentThenCompiledInThenDefault) {
  {
    // Trimming covers more than ASCII spaces: a tab, a newline and the no-break space U+00A0 are
    // all removed.
    ScopedEnv e("LAUNCHER_LOGIN_URL", " \t https://login.example/x \u00a0\n");
    EXPECT_EQ(config::env_string("LAUNCHER_LOGIN_URL", "d"), "https://login.example/x");
  }
  {
    ScopedEnv e("NEWS_LIST_URL", "   ");
    // A value that is only blanks counts as unset. The compiled-in value is used, and the given
    // default "unused" is never reached.
    EXPECT_EQ(config::env_string("NEWS_LIST_URL", "unused"),
              std::string(config::detail::kApiOrigin) + "/api/v1/news?limit=4");
  }
  {
    ScopedEnv e("NEWS_LIST_URL", "\xff\xfe");  // not valid UTF-8 counts as unset
    EXPECT_EQ(config::env_optional("NEWS_LIST_URL"), config::embedded_env("NEWS_LIST_URL"));
  }
  ScopedEnv unset("TARNVEL_TEST_UNKNOWN", std::nullopt);
  // With neither the environment nor the compiled-in table having the name, the default comes back
  // untrimmed.
  EXPECT_EQ(config::env_string("TARNVEL_TEST_UNKNOWN", " raw default "), " raw default ");
  EXPECT_EQ(config::env_optional("TARNVEL_TEST_UNKNOWN"), std::nullopt);
  EXPECT_EQ(config::embedded_env("TARNVEL_TEST_UNKNOWN"), std::nullopt);
}

TEST(ConfigResolve, EndpointDefaultsEqualTheCompiledInTable) {
  for (const char* name : {"LAUNCHER_LOGIN_URL", "LAUNCHER_REGISTER_URL", "LAUNCHER_ME_URL",
                           "LAUNCHER_HWID_URL", "GML_SIGNIN_URL", "NEWS_LIST_URL",
                           "ASSEMBLIES_MANIFEST_URL", "OPTIONAL_MODS_URL"}) {
    ::unsetenv(name);
  }
  const auto c = config::EndpointConfig::from_env();
  EXPECT_EQ(c.login_url, config::embedded_env("LAUNCHER_LOGIN_URL"));
  EXPECT_EQ(c.register_url, std::string(config::detail::kApiOrigin) + "/auth/register");
  EXPECT_EQ(c.assemblies_manifest_url,
            std::string(config::detail::kApiOrigin) + "/launcher/assemblies-manifest");
  EXPECT_EQ(c.gml_signin_url,
            std::string(config::detail::kGmlOrigin) + "/api/v1/integrations/auth/signin");
  EXPECT_EQ(c.optional_mods_url, config::embedded_env("OPTIONAL_MODS_URL"));
}

TEST(ConfigResolve, DiscordConfig) {
  ScopedEnv details("DISCORD_DETAILS", std::nullopt);
  ScopedEnv key("DISCORD_LARGE_IMAGE_KEY", std::nullopt);
  // Non-ASCII text is trimmed like any other. large_image_key has no value anywhere, so it takes
  // its built-in default "icon".
  ScopedEnv state("DISCORD_STATE", " В лаунчере ");
  ScopedEnv id("DISCORD_CLIENT_ID", "  ");
  const auto c = config::DiscordConfig::from_env();
  EXPECT_EQ(c.details, std::nullopt);
  EXPECT_EQ(c.large_image_key, "icon");
  EXPECT_EQ(c.state, "В лаунчере");
  // A blank id in the environment falls back to the compiled-in one.
  EXPECT_EQ(c.client_id, config::embedded_env("DISCORD_CLIENT_ID"));
}

TEST(EnvFiles, CurrentDirectoryBeatsExecutableDirectoryAndEnvironmentBeatsBoth) {
  TempDir t;
  t.write("cwd/.env", "TARNVEL_T1=from-cwd\nTARNVEL_T2=cwd2\n");
  t.write("exe/.env", "TARNVEL_T1=from-exe\nTARNVEL_T3=exe3\n");
  ScopedEnv a("TARNVEL_T1", std::nullopt), b("TARNVEL_T2", "from-process"),
      c("TARNVEL_T3", std::nullopt);
  // Order checked: the process environment beats the cwd .env, which beats the
  // executable-directory .env. T1 comes from cwd over exe, T2 keeps its process value, and T3
  // exists only in exe.
  config::load_env_files_from((t / "cwd").string(), (t / "exe").string(), std::nullopt);
  EXPECT_EQ(env("TARNVEL_T1"), "from-cwd");
  EXPECT_EQ(env("TARNVEL_T2"), "from-process");
  EXPECT_EQ(env("TARNVEL_T3"), "exe3");
}

TEST(EnvFiles, FarAncestorOnlyThroughTheUpwardSearch) {
  // cwd is a/b/c/d/e/f: its five candidates are f, e, d, c and b, so a/.env is reached
  // only by the upward search, and only while nothing nearer exists.
  TempDir t;
  const auto cwd = (t / "a/b/c/d/e/f").string();
  std::filesystem::create_directories(cwd);
  t.write("a/.env", "TARNVEL_FAR=far\n");
  {
    ScopedEnv far("TARNVEL_FAR", std::nullopt);
    config::load_env_files_from(cwd, std::nullopt, std::nullopt);
    EXPECT_EQ(env("TARNVEL_FAR"), "far");
  }
  // a/b/c is nearer than a, so the search stops there. TARNVEL_FAR is then never loaded from
  // a/.env.
  t.write("a/b/c/.env", "TARNVEL_NEAR=near\n");
  {
    ScopedEnv far("TARNVEL_FAR", std::nullopt), near("TARNVEL_NEAR", std::nullopt);
    config::load_env_files_from(cwd, std::nullopt, std::nullopt);
    EXPECT_EQ(env("TARNVEL_NEAR"), "near");
    EXPECT_EQ(env("TARNVEL_FAR"), std::nullopt);
  }
}

TEST(EnvFiles, ProjectDirectoryVariableAndLineSyntax) {
  TempDir t;
  t.write("project/.env",
          "# comment\n"
          "\n"
          "export TARNVEL_S1=plain value  # trailing comment\n"
          "TARNVEL_S2='single $quoted # kept'\n"
          "TARNVEL_S3=\"double \\\"escaped\\\"\\nline\"\n"
          "TARNVEL_S4=\n"
          "this line is not an assignment\n"
          "TARNVEL_S5=after the bad line\n");
  ScopedEnv s1("TARNVEL_S1", std::nullopt), s2("TARNVEL_S2", std::nullopt),
      s3("TARNVEL_S3", std::nullopt), s4("TARNVEL_S4", std::nullopt),
      s5("TARNVEL_S5", std::nullopt);
  TempDir empty_cwd;
  ScopedEnv project(config::kProjectDirVariable, (t / "project").string());
  const auto old_cwd = std::filesystem::current_path();
  // An empty current directory leaves the project-directory variable as the only source. The old
  // directory is restored at once so later tests run where they started.
  std::filesystem::current_path(empty_cwd.path());
  config::load_env_files();
  std::filesystem::current_path(old_cwd);
  // "export" is dropped, and an unquoted value loses its trailing comment and spaces. Single
  // quotes keep $ and # as they are, double quotes turn \" and \n into a quote and a newline, and
  // an empty right side sets an empty string.
  EXPECT_EQ(env("TARNVEL_S1"), "plain value");
  EXPECT_EQ(env("TARNVEL_S2"), "single $quoted # kept");
  EXPECT_EQ(env("TARNVEL_S3"), "double \"escaped\"\nline");
  EXPECT_EQ(env("TARNVEL_S4"), "");
  EXPECT_EQ(env("TARNVEL_S5"), std::nullopt);  // a line that cannot be parsed ends the file
}

TEST(ConfigResolve, ApiBaseUrlForTheServerStatus) {
  {
    ScopedEnv unset("LAUNCHER_API_BASE_URL", std::nullopt);
    // Unset means the compiled-in value if there is one, otherwise kApiOrigin. A set value is
    // trimmed.
    EXPECT_EQ(config::api_base_url(), config::embedded_env("LAUNCHER_API_BASE_URL")
                                          .value_or(std::string(config::detail::kApiOrigin)));
  }
  ScopedEnv set("LAUNCHER_API_BASE_URL", " http://127.0.0.1:8080 ");
  EXPECT_EQ(config::api_base_url(), "http://127.0.0.1:8080");
}
