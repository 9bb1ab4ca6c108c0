#include "app/prepare_application.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace app {
namespace {

void RegisterFontSubstitutes()
{
    // Song/Ming faces first; Noto and WenQuanYi cover systems without AR PL.
    const QStringList songFaces{QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL SungtiL GB"),
                                QStringLiteral("Noto Serif CJK SC"), QStringLiteral("WenQuanYi Zen Hei")};
    QFont::insertSubstitutions(QStringLiteral("宋体"), songFaces);
    QFont::insertSubstitutions(QStringLiteral("SimSun"), songFaces);
    // A light serif for the quantity names; their Chinese characters fall
    // back to the Song face.
    QFont::insertSubstitutions(QStringLiteral("Perpetua Titling MT"),
                               QStringList{QStringLiteral("URW Bookman"), QStringLiteral("DejaVu Serif")} + songFaces);
    QFont::insertSubstitutions(QStringLiteral("Arial"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"),
                                QStringLiteral("DejaVu Sans")});
}

void LoadQtChineseTexts(QApplication& application)
{
    auto* translator = new QTranslator(&application);
    if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

}  // namespace

void PrepareApplication(QApplication& application)
{
    RegisterFontSubstitutes();
    // The layout (labels 255 twips, text boxes 270 twips high) is sized for a
    // small font of about 9 points.
    QFont uiFont(QStringLiteral("宋体"));
    uiFont.setPointSizeF(9);
    QApplication::setFont(uiFont);
    LoadQtChineseTexts(application);
}

}  // namespace app
