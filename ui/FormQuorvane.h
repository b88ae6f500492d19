#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QSystemTrayIcon;
class QToolButton;

namespace qv::ui {

// The main window: the two database paths, the terminal check list, the activity log
// (Memo1), the probe log (Memo2), two progress bars and the posting button, with an icon
// and its menu in the notification area. It is a view: the agent, on a thread of its own,
// fills it through QtView, and it hands the operator's commands to the agent as signals.
//
// The window is created hidden and is never shown at start-up; only the tray icon is
// visible (where the desktop has a notification area). The environment variable
// QUORVANE_SHOW_WINDOW=1 shows it once the event loop starts, as "Show" would; it exists
// for screenshots and demonstrations.
//
// Every child keeps its component name as its object name (Ed_Pos, Memo1,
// PopupMenu1, ...), so tests and tools can find it by that name.
class TFormQuorvane : public QWidget {
    Q_OBJECT

public:
    explicit TFormQuorvane(QWidget* parent = nullptr);
    ~TFormQuorvane() override;

    TFormQuorvane(const TFormQuorvane&) = delete;
    TFormQuorvane& operator=(const TFormQuorvane&) = delete;

public slots:
    // What the agent shows. Each runs on the GUI thread (QtView queues them there).
    void setPaths(const QString& pos, const QString& loc);
    // Replaces the check list with these rows, every mark cleared.
    void setRoster(const QStringList& rows);
    // A row outside the roster is ignored.
    void setChecked(int row, bool checked);
    void appendLog(const QString& line);
    void clearLog();
    void appendProbe(const QString& line);
    void clearProbe();
    // bar 2 is ProgressBar2, any other ProgressBar1. The position is held within 0..maximum;
    // a maximum of 0 or less shows an empty bar.
    void setProgress(int bar, int maximum, int position);
    // Shows the text in a message box that does not wait for the operator: the agent goes on.
    void reportFailure(const QString& text);
    // The agent accepted a close: the window closes, the tray icon goes and the event loop
    // ends with this status.
    void acceptClose(int status);

    // The tray menu's handlers.
    void Show1Click(); // restores the window from minimised and shows it
    void Hide1Click();
    void Stop1Click(); // emits stopRequested
    void Go1Click();   // emits goRequested

signals:
    void stopRequested();
    void goRequested();
    // The posting button (SpeedButton1) was pressed.
    void postRequested();
    // The window's own close command. The window stays open; the agent decides, and a
    // close it accepts comes back as acceptClose.
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildTopBand();
    QWidget* buildMiddle();
    QWidget* buildBottomBand();
    void buildTray();
    void centreOnScreen();

    QLineEdit* Ed_Pos = nullptr;
    QLineEdit* Ed_Loc = nullptr;
    QListWidget* CheckListBox1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QProgressBar* ProgressBar2 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QSystemTrayIcon* CoolTrayIcon1 = nullptr;
    QMenu* PopupMenu1 = nullptr;

    bool shownBefore_ = false;
    bool closeAccepted_ = false;
};

} // namespace qv::ui
