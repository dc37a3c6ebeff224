#include "MetadataFixtures.h"
#include "Platform/Foundation/FakeXAttrBackend.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/XAttr.h"
#include "Platform/Metadata/FileMetadata.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

using platform::FileMetadata;
using platform::XAttr;

namespace {

// In-memory extended attributes, so results never depend on the file system of the run.
class FileMetadataTest : public ::testing::Test {
protected:
    void SetUp() override { dir = testsupport::makeTempDir(QStringLiteral("filemeta")); }
    void TearDown() override { XAttr::setBackend(previous); }

    QString file(const QString& name, const QByteArray& bytes = "x")
    {
        testsupport::writeFile(dir + u'/' + name, bytes);
        return dir + u'/' + name;
    }
    QString folder(const QString& name)
    {
        QDir().mkpath(dir + u'/' + name);
        return dir + u'/' + name;
    }
    // Binary property lists, as TagMeta and the Finder store them.
    static void setPlist(const QString& path, const QString& name, const QVariant& value)
    {
        ASSERT_TRUE(XAttr::set(path, name, *platform::PropertyList::write(value, platform::PlistFormat::Binary)));
    }

    std::shared_ptr<platform::XAttrBackend> previous = XAttr::setBackend(std::make_shared<platform::FakeXAttrBackend>());
    QString dir;
};

} // namespace

TEST_F(FileMetadataTest, DisplayNameHidesOnlyKnownExtensions)
{
    EXPECT_EQ(FileMetadata::displayName(file("report.final.pdf")), "report.final");
    EXPECT_EQ(FileMetadata::displayName(file("Photo.JPG")), "Photo");
    EXPECT_EQ(FileMetadata::displayName(file(".profile")), ".profile");
    EXPECT_EQ(FileMetadata::displayName(file("Minutes 10.30")), "Minutes 10.30");
    EXPECT_EQ(FileMetadata::displayName(file("notes.zzqqxx")), "notes.zzqqxx");
    // Folders show their whole name; packages hide their extension.
    EXPECT_EQ(FileMetadata::displayName(folder("photos.2020.pdf")), "photos.2020.pdf");
    folder("Deck.key");
    EXPECT_EQ(FileMetadata::displayName(dir + "/Deck.key/"), "Deck");
    EXPECT_TRUE(FileMetadata::displayName(dir + "/missing.pdf").isNull());
}

TEST_F(FileMetadataTest, ContentTypesOfPackagesAndFiles)
{
    EXPECT_EQ(FileMetadata::contentType(folder("Notes.RTFD")), FileMetadata::kRTFDType);
    EXPECT_EQ(FileMetadata::contentType(folder("Tool.app")), FileMetadata::kApplicationBundleType);
    EXPECT_NE(FileMetadata::contentType(file("Fake.app")), FileMetadata::kApplicationBundleType);
    EXPECT_EQ(FileMetadata::contentType(folder("Plain.pages.d")), "inode/directory");
    // iWork packages are folders or zips; a ".key" that is neither is a key file.
    EXPECT_EQ(FileMetadata::contentType(folder("Deck.key")), FileMetadata::kKeynoteType);
    metadatafixtures::writeZip(dir + "/Sheet.numbers", {{"Index/Document.iwa", "x"}});
    EXPECT_EQ(FileMetadata::contentType(dir + "/Sheet.numbers"), FileMetadata::kNumbersType);
    EXPECT_NE(FileMetadata::contentType(file("server.key", "-----BEGIN PRIVATE KEY-----\n")), FileMetadata::kKeynoteType);
    EXPECT_EQ(FileMetadata::contentType(file("noext", metadatafixtures::pdfWithInfo(""))), "application/pdf");
    EXPECT_TRUE(FileMetadata::contentType(dir + "/missing.pdf").isEmpty());
}

TEST_F(FileMetadataTest, FinderCommentAsTagMetaStoresIt)
{
    const QString path = file("a.pdf");
    EXPECT_TRUE(FileMetadata::finderComment(path).isNull());
    setPlist(path, FileMetadata::kFinderCommentAttribute, QStringLiteral("Read by Monday — Zoë"));
    EXPECT_EQ(FileMetadata::finderComment(path), QStringLiteral("Read by Monday — Zoë"));
    ASSERT_TRUE(XAttr::set(path, FileMetadata::kFinderCommentAttribute, "raw bytes"));
    EXPECT_TRUE(FileMetadata::finderComment(path).isNull());
    setPlist(path, FileMetadata::kFinderCommentAttribute, QVariantList{QStringLiteral("x")});
    EXPECT_TRUE(FileMetadata::finderComment(path).isNull());
}

TEST_F(FileMetadataTest, LabelFromFlagsElseFirstColouredTag)
{
    const QString path = file("a.pdf");
    EXPECT_EQ(FileMetadata::finderLabel(path), 0);
    setPlist(path, FileMetadata::kFinderTagsAttribute,
             QVariantList{QStringLiteral("Plain"), 7, QStringLiteral("Bad\n9"), QStringLiteral("Urgent\n6")});
    EXPECT_EQ(FileMetadata::finderLabel(path), 6);
    QByteArray info(32, '\0');
    info[8] = char(0x80);
    info[9] = char(3 << 1);
    ASSERT_TRUE(XAttr::set(path, FileMetadata::kFinderInfoAttribute, info));
    EXPECT_EQ(FileMetadata::finderLabel(path), 3);

    // A short record and a damaged tag list read as no label.
    const QString damaged = file("damaged.pdf");
    ASSERT_TRUE(XAttr::set(damaged, FileMetadata::kFinderInfoAttribute, QByteArray(9, '\x0E')));
    ASSERT_TRUE(XAttr::set(damaged, FileMetadata::kFinderTagsAttribute, "not a plist"));
    EXPECT_EQ(FileMetadata::finderLabel(damaged), 0);
}
