// Finding and loading the picture module.
#include "Pictures.h"

#include "BlockFormats.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

QString PictureModulePath() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/" VARN_PICTURES_FOLDER "/" VARN_PICTURES_MODULE));
}

std::optional<QString> LoadPictures(int& argc, char** argv,
                                    std::unique_ptr<QCoreApplication>& application) {
    const QString path = PictureModulePath();
    const auto failed = [&path](const QString& reason) {
        return QStringLiteral("the picture formats need %1: %2")
            .arg(QDir::toNativeSeparators(path), reason);
    };
    // QLibrary would try other names beside it; only this file is the module.
    const QFileInfo file(path);
    if (!file.exists())
        return failed(QStringLiteral("there is no such file"));
    if (!file.isFile())
        return failed(QStringLiteral("it is not a file"));
    // Never unloaded: the application and its message handler live in it to the end.
    QLibrary library(path);
    if (!library.load())
        return failed(library.errorString());
    const auto entry = reinterpret_cast<PictureModuleEntry>(library.resolve(kPictureModuleEntry));
    if (!entry)
        return failed(QStringLiteral("it has no entry %1").arg(QLatin1String(kPictureModuleEntry)));
    // One application at a time: the GUI one takes the core one's place.
    application.reset();
    PictureDrawers drawers;
    application.reset(entry(&argc, argv, &drawers));
    ProvidePictureDrawers(drawers);
    return std::nullopt;
}
