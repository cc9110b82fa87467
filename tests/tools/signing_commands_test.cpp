// The publisher's signing round with launcher-publish: keygen, pack with its index, manifest
// with hashes and signature, sign, verify and lint; and a signature made by the openssl command
// line alone.
#include "tests/tools/signing_fixture.h"
#include "update/release/sha256_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

ChildResult shell(const std::string& script) {
    return runChild("/bin/sh", {"-c", script}, {{"LC_ALL", "C"}});
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

} // namespace

TEST_F(SigningCommands, KeygenWritesAPrivateFileAndNeverOverwrites) {
    struct stat status;
    ASSERT_EQ(stat(key.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(publicKey.size(), 44u);
    EXPECT_NE(readFile(key).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);

    const std::string before = readFile(key);
    const ChildResult again = publish({"keygen", "--output", key.string()});
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_NE(again.standardError.find("already exists; not overwriting it"), std::string::npos);
    EXPECT_EQ(readFile(key), before);
}

TEST_F(SigningCommands, ASignedManifestAndItsArchivesVerify) {
    const ChildResult written = writeManifest(signedOptions());
    ASSERT_EQ(written.exitStatus, 0) << written.standardError;
    const std::string text = readFile(manifest);
    EXPECT_NE(text.find("\nManifestSerial=7\nManifestSignature="), std::string::npos);
    const ChildResult result = verify();
    EXPECT_EQ(result.exitStatus, 0) << result.standardOutput;
    for (const char* line : {"public key: ok", "signature line: ok", "signature: ok", "serial: ok",
                             "ApplicationSha256: ok", "LauncherInstallerSha256: ok"}) {
        EXPECT_TRUE(says(result, line)) << line << "\n" << result.standardOutput;
    }
    EXPECT_TRUE(says(result, "index of " + game.string() + ": ok"));

    // Edited by hand and signed again.
    writeFile(manifest, "; release notes\n" + text);
    EXPECT_EQ(verify().exitStatus, 1);
    ASSERT_EQ(publish({"sign", "--key", key.string(), manifest.string()}).exitStatus, 0);
    EXPECT_EQ(verify().exitStatus, 0);
    EXPECT_EQ(readFile(manifest).find("ManifestSignature="),
              readFile(manifest).rfind("ManifestSignature="));
}

// RolloutPercent goes inside the signed text; verify says how far the release goes, and fails a
// value that a checking launcher would take as 0.
TEST_F(SigningCommands, VerifySaysHowFarTheReleaseIsRolledOut) {
    struct Case {
        std::vector<std::string> options;
        std::string byHand; // a line put on top of the manifest before it is signed again
        int exitStatus;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{}, "", 0, "rollout: rolled out to all players (no RolloutPercent)"},
        {{"--rollout", "0"}, "", 0, "rollout: rolled out to 0 % of players"},
        {{"--rollout", "25"}, "", 0, "rollout: rolled out to 25 % of players"},
        {{},
         "RolloutPercent=5O\n",
         1,
         "rollout: FAILED, RolloutPercent \"5O\" is not a whole number from 0 to 100; the "
         "launcher takes it as 0, and no player with a game installed updates to this release"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> options = signedOptions();
        options.insert(options.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(writeManifest(options).exitStatus, 0);
        if (!c.byHand.empty()) {
            writeFile(manifest, c.byHand + readFile(manifest));
            ASSERT_EQ(publish({"sign", "--sign-with", key.string(), manifest.string()}).exitStatus,
                      0);
        }
        const ChildResult result = verify();
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.standardOutput;
        EXPECT_TRUE(says(result, c.line)) << result.standardOutput;
    }
}

// Mirrors go inside the signed text; verify names each one, and a mirror added after signing is
// refused by verify and flagged by lint.
TEST_F(SigningCommands, MirrorUrlsAreSignedAndReported) {
    const std::string cdn = "https://cdn.example/game.zip";
    const std::string backup = "http://10.0.0.2/game.zip";
    std::vector<std::string> options = signedOptions();
    options.insert(options.end(), {"--mirror-url", cdn, "--mirror-url", backup});
    const ChildResult written = writeManifest(options);
    ASSERT_EQ(written.exitStatus, 0) << written.standardError;
    const std::string text = readFile(manifest);
    const std::size_t signature = text.find("ManifestSignature=");
    EXPECT_LT(text.find("ApplicationDownloadMirrorUrls=" + cdn + " " + backup + "\n"), signature)
        << text;
    const ChildResult verified = verify();
    EXPECT_EQ(verified.exitStatus, 0) << verified.standardOutput;
    for (const std::string& mirror : {cdn, backup}) {
        EXPECT_TRUE(says(verified, "mirror " + mirror + ": ok, must serve " + game.string() +
                                       " byte for byte"))
            << verified.standardOutput;
    }
    const ChildResult linted = publish({"lint", manifest.string()});
    EXPECT_EQ(linted.exitStatus, 0) << linted.standardOutput;

    // Added by hand below the signature: outside the signed text.
    writeFile(manifest, text + "ApplicationDownloadMirrorUrls=http://elsewhere.example/g.zip\n");
    EXPECT_EQ(verify().exitStatus, 1);
    const ChildResult appended = publish({"lint", manifest.string()});
    EXPECT_EQ(appended.exitStatus, 1);
    EXPECT_NE(appended.standardOutput.find(":12: ApplicationDownloadMirrorUrls comes after a "
                                           "ManifestSignature line, outside the text the "
                                           "signature covers"),
              std::string::npos)
        << appended.standardOutput;

    // Signed, but no URL a launcher fetches from: verify fails on it.
    writeFile(manifest, text.substr(0, signature));
    std::string withFtp = readFile(manifest);
    withFtp.replace(withFtp.find(backup), backup.size(), "ftp://10.0.0.2/game.zip");
    writeFile(manifest, withFtp);
    ASSERT_EQ(publish({"sign", "--sign-with", key.string(), manifest.string()}).exitStatus, 0);
    const ChildResult ftp = verify();
    EXPECT_EQ(ftp.exitStatus, 1);
    EXPECT_TRUE(says(ftp, "mirror ftp://10.0.0.2/game.zip: FAILED, not an http:// or https:// "
                          "URL; the launcher leaves it out"))
        << ftp.standardOutput;
}

TEST_F(SigningCommands, VerifyCatchesEveryTampering) {
    ASSERT_EQ(writeManifest(signedOptions()).exitStatus, 0);
    const std::string text = readFile(manifest);
    const std::size_t signatureLine = text.rfind("ManifestSignature=");

    std::string changed = text;
    changed[text.find("launcher.zip")] = 'L';
    writeFile(manifest, changed);
    EXPECT_TRUE(says(verify(), "signature: FAILED, the signature does not verify with "
                               "releaseSigningPublicKey"));

    writeFile(manifest, text.substr(signatureLine) + text.substr(0, signatureLine));
    EXPECT_TRUE(says(verify(), "signature line: FAILED, the last line is not a "
                               "ManifestSignature line"));

    writeFile(manifest, text.substr(0, signatureLine));
    EXPECT_EQ(verify().exitStatus, 1);

    ASSERT_EQ(publish({"keygen", "--output", (folder / "other.pem").string()}).exitStatus, 0);
    writeFile(manifest, text);
    ASSERT_EQ(
        publish({"sign", "--key", (folder / "other.pem").string(), manifest.string()}).exitStatus,
        0);
    EXPECT_TRUE(says(verify(), "signature: FAILED, the signature does not verify with "
                               "releaseSigningPublicKey"));

    writeFile(manifest, text);
    const ChildResult replay = verify({"--installed-serial", "8"});
    EXPECT_EQ(replay.exitStatus, 1);
    EXPECT_TRUE(says(replay, "serial: FAILED, ManifestSerial 7 is lower than the installed "
                             "serial 8"));
    EXPECT_EQ(verify({"--installed-serial", "7"}).exitStatus, 0);

    std::string archive = readFile(game);
    archive[archive.size() / 2] ^= 0x01;
    writeFile(game, archive);
    const ChildResult changedArchive = verify();
    EXPECT_EQ(changedArchive.exitStatus, 1);
    EXPECT_NE(
        changedArchive.standardOutput.find("archive " + game.string() + ": FAILED, its SHA-256 "),
        std::string::npos);
}

TEST_F(SigningCommands, AManifestSignedWithOpensslAloneVerifies) {
    ASSERT_EQ(writeManifest({"--application-archive", game.string(), "--launcher-archive",
                             installer.string(), "--serial", "1"})
                  .exitStatus,
              0);
    const ChildResult signedByOpenssl = shell(
        "set -e; cd " + quoted(folder.path()) +
        "; openssl pkeyutl -sign -rawin -inkey release.pem -in LatestVersion.ini -out sig.bin"
        "; printf 'ManifestSignature=%s\\n' \"$(openssl base64 -A -in sig.bin)\" >> "
        "LatestVersion.ini"
        "; openssl pkey -in release.pem -pubout -outform DER | tail -c 32 | openssl base64 -A");
    ASSERT_EQ(signedByOpenssl.exitStatus, 0) << signedByOpenssl.standardError;
    EXPECT_EQ(signedByOpenssl.standardOutput, publicKey);
    const ChildResult result = verify();
    EXPECT_EQ(result.exitStatus, 0) << result.standardOutput;
}

TEST_F(SigningCommands, TheIndexMatchesWhatSha256sumComputesForTheUnpackedFiles) {
    const fs::path out = folder / "out";
    fs::create_directories(out);
    ASSERT_EQ(runChild("/usr/bin/unzip", {"-q", game.string(), "-d", out.string()}).exitStatus, 0);
    const std::string index = readFile(out / "ReleaseIndex.sha256");
    const ChildResult files = shell("cd " + quoted(out) +
                                    " && find Game.app -type f -print0 | sort -z | xargs -0 "
                                    "sha256sum");
    ASSERT_EQ(files.exitStatus, 0) << files.standardError;
    const ChildResult link = shell("printf %s MacOS/sample_game | sha256sum | cut -c1-64");
    const std::string linkLine = link.standardOutput.substr(0, 64) + " @Game.app/Contents/run\n";

    // The link sorts among the files by its name, in byte order.
    std::vector<std::string> lines = {linkLine};
    std::istringstream fileLines(files.standardOutput);
    for (std::string line; std::getline(fileLines, line);) {
        lines.push_back(line + "\n");
    }
    std::sort(lines.begin(), lines.end(),
              [](const auto& a, const auto& b) { return a.substr(66) < b.substr(66); });
    std::string expected;
    for (const auto& line : lines) {
        expected += line;
    }
    EXPECT_EQ(index, expected);
    EXPECT_EQ(
        shell("cd " + quoted(out) + " && sha256sum -c --quiet ReleaseIndex.sha256").exitStatus, 0);
}

TEST_F(SigningCommands, LintReportsWhatACheckingLauncherRefuses) {
    ASSERT_EQ(writeManifest(signedOptions()).exitStatus, 0);
    const std::string text = readFile(manifest);
    const std::size_t signatureLine = text.rfind("ManifestSignature=");
    std::string broken = text.substr(signatureLine) + text.substr(0, signatureLine);
    broken.replace(broken.find("ManifestSerial=7"), 16, "ManifestSerial=7a");
    const std::size_t hash = broken.find("ApplicationSha256=") + 18;
    broken.replace(hash, 64, "ABC");
    writeFile(manifest, broken);

    const ChildResult result = publish({"lint", "--quiet", manifest.string()});
    EXPECT_EQ(result.exitStatus, 1);
    const std::string& out = result.standardOutput;
    EXPECT_NE(out.find(":1: the ManifestSignature line is not the last line"), std::string::npos)
        << out;
    EXPECT_NE(out.find("ManifestSerial \"7a\" is not a decimal number"), std::string::npos);
    EXPECT_NE(out.find("ApplicationSha256 \"ABC\" is not 64 lower-case hex digits"),
              std::string::npos);

    writeFile(manifest, text);
    EXPECT_EQ(publish({"lint", "--quiet", manifest.string()}).exitStatus, 0);
}

namespace {

// The ManifestExpires value of a manifest text; empty when it has none.
std::string expiresOf(const std::string& text) {
    const std::size_t at = text.find("\nManifestExpires=");
    return at == std::string::npos ? "" : text.substr(at + 17, text.find('\n', at + 1) - at - 17);
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

} // namespace

TEST_F(SigningCommands, TwoKeysSignAndVerifyUnderAThresholdOfTwo) {
    const fs::path second = folder / "second.pem";
    const std::string secondKey = makeKey(second);
    std::vector<std::string> options = signedOptions();
    options.insert(options.end(), {"--sign-with", second.string(), "--expires-in", "7d"});
    ASSERT_EQ(writeManifest(options).exitStatus, 0);
    const std::string text = readFile(manifest);
    EXPECT_EQ(countOf(text, "\nManifestSignature="), 2u);
    // Both signature lines end the manifest, after the expiry they cover.
    EXPECT_LT(text.find("\nManifestExpires="), text.find("\nManifestSignature="));
    EXPECT_EQ(text.substr(text.size() - 2 * 107), text.substr(text.find("ManifestSignature=")));

    const ChildResult both = verify({"--public-key", secondKey, "--threshold", "2"});
    EXPECT_EQ(both.exitStatus, 0) << both.standardOutput;
    EXPECT_TRUE(says(both, "signature: ok"));
    EXPECT_TRUE(says(both, "expiry: ok"));
    EXPECT_TRUE(says(both, "expires: " + expiresOf(text) + ", in 6 days 23 hours") ||
                says(both, "expires: " + expiresOf(text) + ", in 7 days"))
        << both.standardOutput;
    // A comma-separated list, as config.plist holds it, counts the same.
    EXPECT_EQ(publish({"verify", "--public-key", publicKey + ", " + secondKey, "--threshold", "2",
                       manifest.string()})
                  .exitStatus,
              0);

    const ChildResult oneKey = verify({"--threshold", "2"});
    EXPECT_EQ(oneKey.exitStatus, 1);
    EXPECT_TRUE(says(oneKey, "signature: FAILED, 1 of the 2 required signatures verify"))
        << oneKey.standardOutput;
    EXPECT_EQ(verify({"--threshold", "two"}).exitStatus, 2);

    // Lint takes the closing signature lines as they are.
    const ChildResult lint = publish({"lint", "--quiet", manifest.string()});
    EXPECT_EQ(lint.exitStatus, 0) << lint.standardOutput;
    EXPECT_EQ(lint.standardOutput, "");
}

TEST_F(SigningCommands, SignRenewsTheExpiryAndKeepsTheSerial) {
    std::vector<std::string> options = signedOptions("41");
    options.insert(options.end(), {"--expires-in", "90m"});
    ASSERT_EQ(writeManifest(options).exitStatus, 0);
    const std::string first = readFile(manifest);
    const std::string firstExpiry = expiresOf(first);
    ASSERT_EQ(firstExpiry.size(), 20u) << first;
    // Due within a day: lint says so, and still passes it.
    const ChildResult soon = publish({"lint", "--quiet", manifest.string()});
    EXPECT_EQ(soon.exitStatus, 0);
    EXPECT_NE(
        soon.standardOutput.find(": note: the signed manifest expires in less than a day (at " +
                                 firstExpiry + ", in 1 hour "),
        std::string::npos)
        << soon.standardOutput;

    const ChildResult renewed = publish({"sign", "--sign-with", key.string(), "--expires-at",
                                         "2099-12-31T23:59:59Z", manifest.string()});
    ASSERT_EQ(renewed.exitStatus, 0) << renewed.standardError;
    EXPECT_EQ(renewed.standardOutput,
              "signed " + manifest.string() + ", expiring at 2099-12-31T23:59:59Z\n");
    const std::string second = readFile(manifest);
    EXPECT_EQ(expiresOf(second), "2099-12-31T23:59:59Z");
    EXPECT_EQ(countOf(second, "ManifestExpires="), 1u);
    EXPECT_EQ(countOf(second, "ManifestSignature="), 1u);
    EXPECT_NE(second.find("\nManifestSerial=41\n"), std::string::npos);
    EXPECT_EQ(verify({"--installed-serial", "41"}).exitStatus, 0);
    EXPECT_EQ(publish({"lint", "--quiet", manifest.string()}).standardOutput, "");

    // Without an expiry option the expiry stays; --key still names a key.
    ASSERT_EQ(publish({"sign", "--key", key.string(), manifest.string()}).exitStatus, 0);
    EXPECT_EQ(readFile(manifest), second);

    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"--expires-in", "7"},
          {"--expires-in", "0d"},
          {"--expires-in", "7w"},
          {"--expires-at", "2099-12-31"},
          {"--expires-in", "7d", "--expires-at", "2099-12-31T23:59:59Z"}}) {
        std::vector<std::string> arguments = {"sign", "--sign-with", key.string()};
        arguments.insert(arguments.end(), wrong.begin(), wrong.end());
        arguments.push_back(manifest.string());
        EXPECT_EQ(publish(arguments).exitStatus, 2) << wrong.front();
    }
    EXPECT_EQ(readFile(manifest), second);
}

TEST_F(SigningCommands, AnExpiredManifestIsReportedByEveryCommand) {
    std::vector<std::string> options = signedOptions();
    options.insert(options.end(), {"--expires-at", "2001-01-01T00:00:00Z"});
    const ChildResult refused = writeManifest(options);
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.standardError.find("the manifest expired at 2001-01-01T00:00:00Z; every "
                                         "launcher that checks signatures refuses the manifest"),
              std::string::npos)
        << refused.standardError;
    EXPECT_FALSE(fs::exists(manifest));

    // sign still writes it (with a warning), for a manifest meant to be stale.
    ASSERT_EQ(writeManifest(signedOptions()).exitStatus, 0);
    const ChildResult written = publish({"sign", "--sign-with", key.string(), "--expires-at",
                                         "2001-01-01T00:00:00Z", manifest.string()});
    ASSERT_EQ(written.exitStatus, 0);
    EXPECT_NE(written.standardError.find("the manifest expired at 2001-01-01T00:00:00Z already"),
              std::string::npos)
        << written.standardError;

    const ChildResult result = verify();
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(says(result, "expiry: FAILED, it expired at 2001-01-01T00:00:00Z"))
        << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("expires: 2001-01-01T00:00:00Z, "), std::string::npos);
    EXPECT_NE(result.standardOutput.find(" ago\n"), std::string::npos);

    const ChildResult lint = publish({"lint", "--quiet", manifest.string()});
    EXPECT_EQ(lint.exitStatus, 1);
    EXPECT_NE(lint.standardOutput.find(":10: the manifest expired at 2001-01-01T00:00:00Z"),
              std::string::npos)
        << lint.standardOutput;

    // A manifest without an expiry never expires, and verify says so.
    ASSERT_EQ(writeManifest(signedOptions()).exitStatus, 0);
    EXPECT_TRUE(says(verify(), "expires: never (no ManifestExpires)"));
}

TEST_F(SigningCommands, TheHelpOfEachCommandNamesItsNewOptions) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"manifest",
         {"--sign-with KEY", "--expires-in N{s,m,h,d}", "--expires-at TIME", "--mirror-url URL"}},
        {"sign", {"--sign-with FILE", "--expires-in N{s,m,h,d}", "--expires-at TIME"}},
        {"verify",
         {"--public-key KEY [--public-key KEY ...]", "--threshold N",
          "ApplicationDownloadMirrorUrls"}},
        {"lint", {"expires in less than a day", "ApplicationDownloadMirrorUrls"}}};
    for (const auto& [command, parts] : expected) {
        const ChildResult help = publish({command, "--help"});
        EXPECT_EQ(help.exitStatus, 0);
        for (const std::string& part : parts) {
            EXPECT_NE(help.standardOutput.find(part), std::string::npos) << command << ": " << part;
        }
    }
}

TEST_F(SigningCommands, LintCallsNoKeyOfASignedManifestIgnored) {
    ASSERT_EQ(writeManifest(signedOptions()).exitStatus, 0);
    ChildResult result = publish({"lint", manifest.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.standardOutput;
    EXPECT_EQ(result.standardOutput.find("ignored"), std::string::npos) << result.standardOutput;
    EXPECT_EQ(result.standardOutput.find("note:"), std::string::npos) << result.standardOutput;

    // Unsigned, the same keys reach no launcher that would read them.
    const std::string text = readFile(manifest);
    writeFile(manifest, text.substr(0, text.rfind("ManifestSignature=")));
    result = publish({"lint", manifest.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.standardOutput;
    for (const std::string key : {"ManifestSerial", "ApplicationSha256", "LauncherInstallerSha256",
                                  "ApplicationIndexSha256"}) {
        EXPECT_NE(result.standardOutput.find(
                      "note: \"" + key +
                      "\" is read only by a launcher that checks signatures, which refuses this "
                      "manifest: it has no ManifestSignature line. A launcher without a key "
                      "ignores it"),
                  std::string::npos)
            << key << "\n"
            << result.standardOutput;
    }
}

// Two signers each add their own signature to the manifest, one after the other, as two people
// or two machines would; the first signature must stay good for the second to count with it.
TEST_F(SigningCommands, SignAddGivesAManifestThatTwoKeysSign) {
    const fs::path second = folder / "second.pem";
    const std::string secondKey = makeKey(second);
    std::vector<std::string> options = signedOptions();
    options.insert(options.end(), {"--expires-in", "7d"});
    ASSERT_EQ(writeManifest(options).exitStatus, 0);

    const ChildResult added =
        publish({"sign", "--add", "--sign-with", second.string(), manifest.string()});
    ASSERT_EQ(added.exitStatus, 0) << added.standardError;
    EXPECT_EQ(added.standardOutput, "added 1 signature to " + manifest.string() + "\n");
    const std::string text = readFile(manifest);
    EXPECT_EQ(countOf(text, "\nManifestSignature="), 2u);
    const ChildResult both = verify({"--public-key", secondKey, "--threshold", "2"});
    EXPECT_EQ(both.exitStatus, 0) << both.standardOutput;

    struct Refusal {
        std::vector<std::string> options;
        int status;
        std::string message;
    };
    const Refusal refusals[] = {
        {{"--sign-with", key.string()}, 1, "a second one by the same key counts nothing"},
        {{"--sign-with", second.string()}, 1, "a second one by the same key counts nothing"},
        {{"--sign-with", second.string(), "--expires-in", "7d"},
         2,
         "an expiry option would change it"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.message);
        std::vector<std::string> arguments = {"sign", "--add"};
        arguments.insert(arguments.end(), refusal.options.begin(), refusal.options.end());
        arguments.push_back(manifest.string());
        const ChildResult result = publish(arguments);
        EXPECT_EQ(result.exitStatus, refusal.status);
        EXPECT_NE(result.standardError.find(refusal.message), std::string::npos)
            << result.standardError;
        EXPECT_EQ(readFile(manifest), text);
    }
}

// A release whose archives launchers could not use is refused by manifest and verify, with one
// line saying what players would suffer; an archive that holds what they start passes.
TEST_F(SigningCommands, ArchivesWithoutTheBundleTheLauncherStartsAreRefused) {
    const fs::path launcherFolder = folder / "launcher";
    const fs::path studioInstaller = folder / "studio-installer.zip";
    const ChildResult made =
        publish({"launcher", "--bundle", LAUNCHER_BUNDLE_DIR, "--output-folder",
                 launcherFolder.string(), "--name", "Game", "--endpoint",
                 "http://127.0.0.1/LatestVersion.ini", "--company", "Q", "--app-folder", "G",
                 "--launcher-version", "1.0", "--installer", studioInstaller.string()});
    ASSERT_EQ(made.exitStatus, 0) << made.standardError;
    // The built bundle packed as it is: Launcher.app, whose config.plist names "Drift Moor".
    const fs::path builtInstaller = folder / "built-installer.zip";
    ASSERT_EQ(
        publish({"pack", LAUNCHER_BUNDLE_DIR, "--output", builtInstaller.string()}).exitStatus, 0);
    // The game under another name, and the game without its executable's x bit (zip, since pack
    // refuses such a bundle).
    ASSERT_EQ(publish({"bundle", "--executable", SAMPLE_GAME, "--name", "Other", "--version", "1.0",
                       "--output-folder", (folder / "other").string()})
                  .exitStatus,
              0);
    const fs::path otherGame = folder / "other.zip";
    ASSERT_EQ(
        publish({"pack", (folder / "other" / "Other.app").string(), "--output", otherGame.string()})
            .exitStatus,
        0);
    fs::permissions(folder / "staging" / "Game.app" / "Contents" / "MacOS" / "sample_game",
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    const fs::path notExecutable = folder / "not-executable.zip";
    writeFile(folder / "staging" / "ReleaseIndex.sha256", "");
    ASSERT_EQ(
        runChild("/usr/bin/zip",
                 {"-q", "-r", "-y", notExecutable.string(), "Game.app", "ReleaseIndex.sha256"}, {},
                 std::chrono::seconds(60), (folder / "staging").string())
            .exitStatus,
        0);

    struct Case {
        fs::path content;
        fs::path installer;
        std::vector<std::string> extra;
        std::string line; // empty: accepted
    };
    const Case cases[] = {
        {game, studioInstaller, {}, ""},
        {game, installer, {"--app-name", "Game"}, ""},
        {game,
         builtInstaller,
         {},
         "the launcher installer " + builtInstaller.string() + ": it holds no Drift Moor.app"},
        {otherGame,
         studioInstaller,
         {},
         "the content archive " + otherGame.string() +
             ": it holds no Game.app: every launcher "
             "would refuse the release"},
        {otherGame,
         installer,
         {"--app-name", "Game"},
         "the content archive " + otherGame.string() + ": it holds no Game.app"},
        {notExecutable,
         studioInstaller,
         {},
         "the content archive " + notExecutable.string() +
             ": its Game.app/Contents/MacOS/sample_game is not an executable file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.filename().string() + " with " + c.installer.filename().string());
        fs::remove(manifest);
        std::vector<std::string> options = {
            "--application-archive", c.content.string(), "--launcher-archive",
            c.installer.string(),    "--serial",         "7",
            "--sign-with",           key.string()};
        options.insert(options.end(), c.extra.begin(), c.extra.end());
        const ChildResult written = writeManifest(options);
        EXPECT_EQ(written.exitStatus, c.line.empty() ? 0 : 1) << written.standardError;
        EXPECT_NE(written.standardError.find(c.line), std::string::npos) << written.standardError;
        EXPECT_EQ(fs::exists(manifest), c.line.empty());
        if (!c.extra.empty()) {
            continue; // verify has no --app-name: it reads the name from a launcher installer
        }
        // verify, given the archives and a manifest signed over their hashes (one written by
        // hand where manifest refused to write it).
        if (!c.line.empty()) {
            writeFile(manifest,
                      "ApplicationVersion=1.0\nApplicationDownloadUrl=http://127.0.0.1/g.zip\n"
                      "ApplicationExecutablePrefix=\nLauncherVersion=1.0\n"
                      "LauncherInstallerDownloadUrl=http://127.0.0.1/l.zip\nApplicationSha256=" +
                          *sha256FileHex(c.content.string()) + "\nLauncherInstallerSha256=" +
                          *sha256FileHex(c.installer.string()) + "\nManifestSerial=7\n");
            ASSERT_EQ(publish({"sign", "--sign-with", key.string(), manifest.string()}).exitStatus,
                      0);
        }
        const ChildResult verified =
            publish({"verify", "--public-key", publicKey, manifest.string(), c.content.string(),
                     c.installer.string()});
        if (c.line.empty()) {
            EXPECT_EQ(verified.exitStatus, 0) << verified.standardOutput;
            EXPECT_TRUE(says(verified, "contents of " + c.content.string() + ": ok"))
                << verified.standardOutput;
            continue;
        }
        const fs::path faulty = c.line.starts_with("the content") ? c.content : c.installer;
        EXPECT_EQ(verified.exitStatus, 1);
        EXPECT_NE(
            verified.standardOutput.find("contents of " + faulty.string() + ": FAILED, " + c.line),
            std::string::npos)
            << verified.standardOutput;
    }
}
