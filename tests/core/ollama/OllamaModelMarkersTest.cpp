/*
 * Checks which folder holds the model markers, how a model name becomes a file name, and what a
 * marker stores. The folder comes from OLLAMA_MODELS or, with that unset, from HOME, and the tests
 * steer it through m_env, which restores the old values afterwards. Reading a digest tries that
 * folder first and falls back to the legacy one, while writing goes to the models folder alone.
 * The steps inside the folder and marker tests build on each other, so their order matters.
 */
#include "core/OllamaModelMarkers.h"

#include "OllamaTestFixture.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace {

using OllamaModelMarkers = OllamaTest;

TEST_F(OllamaModelMarkers, ModelsFolderComesFromTheEnvironmentAndIsCreated)
{
    const QString root = TestFolders::Root();
    // The blanks at both ends are trimmed and the trailing run \// shrinks to a single slash. The
    // parents a and b are created along with the folder.
    m_env.Set("OLLAMA_MODELS", QStringLiteral("  ") + root + QStringLiteral("/a/b/models\\//  "));
    EXPECT_EQ(GetOllamaModelsFolder(), CString(root + QStringLiteral("/a/b/models/")));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/a/b/models")).isDir());
    EXPECT_EQ(GetModelMarkerPath(CString(L"llama3.2:latest")),
              CString(root + QStringLiteral("/a/b/models/llama3.2_latest.model")));

    m_env.Unset("OLLAMA_MODELS");
    // The slash at the end of HOME must not be doubled when .ollama/models/ is appended.
    m_env.Set("HOME", root + QStringLiteral("/user/"));
    EXPECT_EQ(GetOllamaModelsFolder(), CString(root + QStringLiteral("/user/.ollama/models/")));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/user/.ollama/models")).isDir());

    // A value of blanks counts as no folder. The marker path must then be empty too, because a
    // bare "m.model" would point into the current directory.
    m_env.Set("OLLAMA_MODELS", QStringLiteral("   "));
    m_env.Unset("HOME");
    EXPECT_TRUE(GetOllamaModelsFolder().IsEmpty());
    EXPECT_TRUE(GetModelMarkerPath(CString(L"m")).IsEmpty());
    OllamaModelInfo{CString(L"m"), CString(L"d"), CString(), 1, 0}.WriteMarkerFile(); // nowhere to go; no crash

    EXPECT_EQ(GetLegacyModelsFolder(),
              CString(TestFolders::LocalAppData() + QStringLiteral("/TavmoraOrganizer/Models/")));
}

TEST(OllamaModelMarkerName, ReplacesEverythingButLettersDigitsDashDotAndUnderscore)
{
    struct Row
    {
        const char* name;
        CString model;
        CString file;
    };
    // Characters are replaced one for one. In "../../etc/passwd" the dots stay, but without
    // slashes the result is a single name inside the folder.
    const Row rows[] = {
        {"tag", CString(L"llama3.2:latest"), CString(L"llama3.2_latest.model")},
        {"namespace and registry", CString(L"hf.co/user/Model-x_1:Q4"), CString(L"hf.co_user_Model-x_1_Q4.model")},
        {"no way out of the folder", CString(L"../../etc/passwd"), CString(L".._.._etc_passwd.model")},
        {"backslash and blanks", CString(L"a\\b c"), CString(L"a_b_c.model")},
        {"letters of other scripts stay", CString(L"mod\u00e8le"), CString(L"mod\u00e8le.model")},
    };
    for (const Row& row : rows)
        EXPECT_EQ(GetModelMarkerFileName(row.model), row.file) << row.name;
}

TEST_F(OllamaModelMarkers, MarkersAreWrittenToTheModelsFolderAndReadWithTheLegacyFallback)
{
    m_env.Set("OLLAMA_MODELS", TestFolders::Root() + QStringLiteral("/models"));
    const QString legacy = TestFolders::LocalAppData() + QStringLiteral("/TavmoraOrganizer/Models/");
    // Has to run before the files below exist, to show that a missing marker gives an empty
    // digest.
    EXPECT_TRUE(ReadModelMarkerDigest(CString(L"llama3.2:latest")).IsEmpty());

    // An old marker is read while the models folder has none.
    QDir().mkpath(legacy);
    // Only the first line is the digest: its blanks and the carriage return are trimmed, leaving
    // OLDDIGEST.
    WriteFileBytes(legacy + QStringLiteral("llama3.2_latest.model"), "  OLDDIGEST \r\n2025\r\n7\r\n");
    EXPECT_EQ(ReadModelMarkerDigest(CString(L"llama3.2:latest")), L"OLDDIGEST");

    // The size is the largest unsigned 64-bit value, which a signed conversion would print as -1.
    // The last member, 1, does not appear in the file.
    const OllamaModelInfo model{CString(L"llama3.2:latest"), CString(L"sha256:new"), CString(L"2026-11-02T10:15:30Z"),
                                18446744073709551615u, 1};
    model.WriteMarkerFile();
    EXPECT_EQ(ReadFileBytes(TestFolders::Root() + QStringLiteral("/models/llama3.2_latest.model")),
              "sha256:new\n2026-11-02T10:15:30Z\n18446744073709551615\n");
    // Both folders now hold a marker for this model, and the one in the models folder wins.
    EXPECT_EQ(ReadModelMarkerDigest(CString(L"llama3.2:latest")), L"sha256:new");
    // The legacy folder is only read.
    EXPECT_EQ(ReadFileBytes(legacy + QStringLiteral("llama3.2_latest.model")), "  OLDDIGEST \r\n2025\r\n7\r\n");

    // A marker with an empty first line reads as no digest.
    OllamaModelInfo{CString(L"x"), CString(L""), CString(L""), 0, 0}.WriteMarkerFile();
    EXPECT_EQ(ReadModelMarkerDigest(CString(L"x")), L"");
}

} // namespace
