// The phone window in each of its eleven languages: every menu title stays
// reachable on the menu bar, and no caption on the face is cut off.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>
#include <memory>

#include "core/keymap.h"
#include "storage/settings.h"
#include "testbed.h"
#include "ui/fittext.h"
#include "ui/mainwindow.h"

using pelora::Text;
using pelora::ui::MainWindow;

namespace {

// Language menu indexes (the LANGUAGE setting) and their names.
struct Language {
    int index;
    const char* name;
};
constexpr Language kLanguages[] = {
    {1, "English"}, {2, "Romanian"},   {3, "German"}, {4, "Dutch"}, {5, "French"},   {6, "Spanish"},
    {7, "Italian"}, {8, "Portuguese"}, {9, "Czech"},  {10, "Thai"}, {11, "Swedish"},
};
constexpr int kEnglish = 1;
constexpr int kGerman = 3;
constexpr int kThai = 10;

constexpr Text kMenuTitles[] = {Text::Config, Text::Calls, Text::Phonebook, Text::Help};
// Every caption the function buttons take as the calls come and go.
constexpr Text kFunctionCaptions[] = {Text::DialKey, Text::DeleteKey, Text::Hangup, Text::Answer,
                                      Text::Reject,  Text::Select,    Text::Redial};

void addLanguageRows() {
    QTest::addColumn<int>("language");
    for (const Language& l : kLanguages) {
        QTest::newRow(l.name) << l.index;
    }
}

QString describe(const QWidget* widget, const QString& text) {
    const QRect room = pelora::ui::captionRoom(widget);
    return QStringLiteral("%1 \"%2\" at %3pt in %4x%5")
        .arg(widget->objectName(), text)
        .arg(widget->font().pointSizeF())
        .arg(room.width())
        .arg(room.height());
}

}  // namespace

class LanguagesTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyMenuTitleStaysOnTheBar_data() { addLanguageRows(); }
    void everyMenuTitleStaysOnTheBar();
    void noFaceCaptionIsCut_data() { addLanguageRows(); }
    void noFaceCaptionIsCut();
    void theBarAndCaptionsFollowALanguageChange();
    void keysReachTheTitlesOnEveryRow();
    void thePointerMovesOnToAnotherRow();
    void altAndALetterOpensEveryTitle_data() { addLanguageRows(); }
    void altAndALetterOpensEveryTitle();
    void screenshots_data();
    void screenshots();

private:
    void startWindow(int language);
    QString text(Text id) const { return window->phone().texts().LoadText(id); }
    // The visible menu bars the window shows titles on, top to bottom.
    QList<QMenuBar*> bars() const;
    // The bar showing a title, and the title's entry on it.
    QMenuBar* barOf(const QString& title, QAction** entry = nullptr) const;
    QMenu* menuTitled(const QString& title) const;
    void activate();

    std::unique_ptr<pelora::test::TempDir> dir;
    std::unique_ptr<pelora::test::Process> server;
    QString host;
    std::unique_ptr<MainWindow> window;
};

void LanguagesTest::init() {
    pelora::test::TestBed bed;
    QVERIFY(bed.start("user alice s3cret\n"));
    dir = std::move(bed.dir);
    server = std::move(bed.server);
    host = bed.host;
}

void LanguagesTest::cleanup() {
    window.reset();
    server->stop();
}

void LanguagesTest::startWindow(int language) {
    pelora::storage::ProfileFile(dir->file(QStringLiteral("pelora.cfg")))
        .writeInt(QStringLiteral("GENERAL"), QStringLiteral("LANGUAGE"), language);
    window = std::make_unique<MainWindow>(pelora::core::Phone::Options{
        QStringLiteral("/nowhere"), dir->path(), {}, QStringLiteral("0.1.0")});
    QVERIFY(window->startUp());
    QTRY_VERIFY(window->isVisible());
}

QList<QMenuBar*> LanguagesTest::bars() const {
    QList<QMenuBar*> found;
    QWidget* menus = window->menuWidget();
    if (auto* bar = qobject_cast<QMenuBar*>(menus)) {
        found.append(bar);
    }
    if (menus) {
        found.append(menus->findChildren<QMenuBar*>());
    }
    found.removeIf([](const QMenuBar* bar) { return !bar->isVisible(); });
    std::sort(found.begin(), found.end(),
              [](const QMenuBar* a, const QMenuBar* b) { return a->y() < b->y(); });
    return found;
}

QMenuBar* LanguagesTest::barOf(const QString& title, QAction** entry) const {
    for (QMenuBar* bar : bars()) {
        for (QAction* a : bar->actions()) {
            if (a->isVisible() && a->text() == title) {
                if (entry) {
                    *entry = a;
                }
                return bar;
            }
        }
    }
    return nullptr;
}

QMenu* LanguagesTest::menuTitled(const QString& title) const {
    QAction* entry = nullptr;
    return barOf(title, &entry) ? entry->menu() : nullptr;
}

void LanguagesTest::activate() {
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

void LanguagesTest::everyMenuTitleStaysOnTheBar() {
    QFETCH(int, language);
    startWindow(language);
    const QRect face = window->centralWidget()->geometry();
    for (const Text id : kMenuTitles) {
        const QString title = text(id);
        QAction* entry = nullptr;
        QMenuBar* bar = barOf(title, &entry);
        QVERIFY2(bar, qPrintable(title));
        const QRect at = bar->actionGeometry(entry);
        QVERIFY2(!at.isEmpty() && bar->rect().contains(at), qPrintable(title));
        // Nothing of it behind the "»" button that holds what does not fit.
        const auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
        QVERIFY2(!more || !more->isVisible() || !more->geometry().intersects(at),
                 qPrintable(title));
        const QRect inWindow(bar->mapTo(window.get(), at.topLeft()), at.size());
        QVERIFY2(window->rect().contains(inWindow), qPrintable(title));
        QVERIFY2(inWindow.bottom() < face.top(), qPrintable(title));
    }
    // The window grows by the rows: the face below keeps its whole size.
    QVERIFY(window->rect().contains(face));
    QCOMPARE(face.size(), window->centralWidget()->minimumSize());
}

void LanguagesTest::noFaceCaptionIsCut() {
    QFETCH(int, language);
    startWindow(language);
    for (const QWidget* w : window->centralWidget()->findChildren<QWidget*>()) {
        const QString caption = pelora::ui::caption(w);
        QVERIFY2(pelora::ui::captionFits(w), qPrintable(describe(w, caption)));
    }
    // The function buttons' captions come and go with the calls.
    for (const Text id : kFunctionCaptions) {
        for (const int i : {0, 1}) {
            const QPushButton* b = window->functionButton(i);
            QVERIFY2(pelora::ui::captionFits(b, text(id), b->font()),
                     qPrintable(describe(b, text(id))));
        }
    }
}

void LanguagesTest::theBarAndCaptionsFollowALanguageChange() {
    startWindow(kEnglish);
    const QSize englishWindow = window->size();
    const QRect englishFace = window->centralWidget()->geometry();
    const auto* speaker = window->findChild<QLabel*>(QStringLiteral("Label5"));
    QVERIFY(speaker);
    const double designPoints = speaker->font().pointSizeF();
    QCOMPARE(bars().size(), 1);

    window->languageAction(kGerman)->trigger();
    QCOMPARE(speaker->text(), text(Text::Speaker));
    QVERIFY(pelora::ui::captionFits(speaker));
    QVERIFY(speaker->font().pointSizeF() < designPoints);
    QTRY_COMPARE(bars().size(), 2);
    const int rowHeight = bars()[1]->height();
    QTRY_COMPARE(window->size(), englishWindow + QSize(0, rowHeight));
    QCOMPARE(window->centralWidget()->geometry(), englishFace.translated(0, rowHeight));

    // Back in English, the bar and the caption are as they were.
    window->languageAction(kEnglish)->trigger();
    QCOMPARE(speaker->font().pointSizeF(), designPoints);
    QTRY_COMPARE(bars().size(), 1);
    QTRY_COMPARE(window->size(), englishWindow);
    QCOMPARE(window->centralWidget()->geometry(), englishFace);
}

void LanguagesTest::keysReachTheTitlesOnEveryRow() {
    startWindow(kGerman);
    activate();
    QMenu* config = menuTitled(text(Text::Config));
    QMenu* help = menuTitled(text(Text::Help));
    QVERIFY(config && help);
    QVERIFY(barOf(text(Text::Config)) != barOf(text(Text::Help)));

    // Alt highlights the first title; left of it is the last, a row below.
    QTest::keyClick(window.get(), Qt::Key_Alt);
    QMenuBar* first = bars().constFirst();
    QTRY_COMPARE(first->activeAction(), config->menuAction());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    QTRY_COMPARE(QApplication::activePopupWidget(), help);
    // Right of the last title is the first again, back on the top row.
    QTest::keyClick(help, Qt::Key_Right);
    QTRY_COMPARE(QApplication::activePopupWidget(), config);
    QTest::keyClick(config, Qt::Key_Left);
    QTRY_COMPARE(QApplication::activePopupWidget(), help);
    QTest::keyClick(help, Qt::Key_Escape);
    QTRY_VERIFY(!QApplication::activePopupWidget());

    // The shortcuts of entries in menus on any row: Ctrl+E for English.
    QTest::keyClick(window.get(), Qt::Key_E, Qt::ControlModifier);
    QTRY_COMPARE(window->windowTitle(), QStringLiteral("PELORA v0.1.0g(EN)"));
    QTRY_COMPARE(bars().size(), 1);
    activate();  // the restart's splash took the focus
    QTest::keyClick(window.get(), Qt::Key_T, Qt::ControlModifier);
    QTRY_COMPARE(window->windowTitle(), QStringLiteral("PELORA v0.1.0g(THAI)"));
    QTRY_COMPARE(bars().size(), 2);
}

void LanguagesTest::thePointerMovesOnToAnotherRow() {
    startWindow(kGerman);
    activate();
    QAction* configEntry = nullptr;
    QAction* helpEntry = nullptr;
    QMenuBar* top = barOf(text(Text::Config), &configEntry);
    QMenuBar* below = barOf(text(Text::Help), &helpEntry);
    QVERIFY(top && below && top != below);
    QTest::mouseClick(top, Qt::LeftButton, {}, top->actionGeometry(configEntry).center());
    QTRY_COMPARE(QApplication::activePopupWidget(), configEntry->menu());
    QTest::mouseMove(below, below->actionGeometry(helpEntry).center());
    QTRY_COMPARE(QApplication::activePopupWidget(), helpEntry->menu());
    QTest::keyClick(helpEntry->menu(), Qt::Key_Escape);
    QTRY_VERIFY(!QApplication::activePopupWidget());
}

void LanguagesTest::altAndALetterOpensEveryTitle() {
    QFETCH(int, language);
    startWindow(language);
    activate();
    // The phone's own keys: a title's letter must not be one of them.
    const pelora::core::KeyMap keys =
        pelora::core::KeyMap::Parse(pelora::storage::defaults::kKeyMap);
    QSet<QChar> phoneKeys;
    for (int entry = 1; entry <= pelora::core::kKeyMapEntries; ++entry) {
        phoneKeys.insert(QChar(keys.code(entry)).toLower());
    }
    QSet<QChar> taken;
    for (const Text id : kMenuTitles) {
        const QString title = text(id);
        const QKeySequence mnemonic = QKeySequence::mnemonic(title);
        QVERIFY2(!mnemonic.isEmpty(), qPrintable(title));
        const Qt::Key key = mnemonic[0].key();
        QVERIFY2(key >= Qt::Key_A && key <= Qt::Key_Z, qPrintable(title));
        const QChar letter = QChar(QLatin1Char(static_cast<char>('a' + (key - Qt::Key_A))));
        QVERIFY2(!phoneKeys.contains(letter), qPrintable(title + QStringLiteral(": a phone key")));
        QVERIFY2(!taken.contains(letter), qPrintable(title + QStringLiteral(": twice")));
        taken.insert(letter);

        QTest::keyClick(window.get(), key, Qt::AltModifier);
        if (id == Text::Phonebook) {
            QTRY_VERIFY2(window->phonebookWindow(), qPrintable(title));
            window->phonebookWindow()->close();
            QTRY_VERIFY(window->isEnabled());
            activate();
        } else {
            QMenu* menu = menuTitled(title);
            QTRY_COMPARE(QApplication::activePopupWidget(), menu);
            QTest::keyClick(menu, Qt::Key_Escape);
            QTRY_VERIFY(!QApplication::activePopupWidget());
        }
    }
    // No Alt key reaches the phone: Alt with the exit key leaves it running,
    // Alt with a digit types nothing.
    QTest::keyClick(window.get(), Qt::Key_X, Qt::AltModifier);
    QTest::keyClick(window.get(), Qt::Key_5, Qt::AltModifier);
    QVERIFY(!window->exitRequested());
    QCOMPARE(window->displayLabel()->text(), QString());
}

void LanguagesTest::screenshots_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("name");
    QTest::newRow("German") << kGerman << QStringLiteral("german");
    QTest::newRow("Thai") << kThai << QStringLiteral("thai");
}

void LanguagesTest::screenshots() {
    // The idle face, and in a call with the audio panel's captions.
    QFETCH(int, language);
    QFETCH(QString, name);
    const pelora::storage::ProfileFile profile(dir->file(QStringLiteral("pelora.cfg")));
    pelora::storage::WriteServerSettings(
        profile, 1,
        {QStringLiteral("Home"), host, QStringLiteral("alice"), QStringLiteral("s3cret"), {}});
    profile.writeInt(QStringLiteral("GENERAL"), QStringLiteral("REGTYPE"), 2);
    profile.writeInt(QStringLiteral("GENERAL"), QStringLiteral("SHOWSTATUS"), 1);
    startWindow(language);
    QTRY_VERIFY_WITH_TIMEOUT(
        window->serverButton(1)->styleSheet().contains(QStringLiteral("#00ff00")), 10000);
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    const QString prefix = QStringLiteral(SCREENSHOT_DIR "/language-") + name;
    QVERIFY(window->grab().save(prefix + QStringLiteral("-idle.png")));
    for (const char key : {'6', '0', '0'}) {
        QTest::keyClick(window.get(), key);
    }
    QTest::keyClick(window.get(), Qt::Key_Return);
    // Answered: the ring volume has made way for the transfer button.
    QTRY_VERIFY(window->transferButton()->isVisible() && window->muteButton()->isVisible() &&
                !window->ringVolume()->isVisible());
    QVERIFY(window->grab().save(prefix + QStringLiteral("-call.png")));
}

QTEST_MAIN(LanguagesTest)
#include "languages_test.moc"
