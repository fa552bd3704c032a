#pragma once
// The real folder chooser behind platform::ChooseFolder: a modal dialog
// with the prompt above a tree of the file system's folders, the chosen
// folder's path below it, and OK and Cancel. Folders are listed by their
// names' own bytes, so a name that is not UTF-8 is shown readably and can be
// chosen. User-interface thread only.

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace ui {

class FolderDialog : public QDialog {
    Q_OBJECT
public:
    // Opens at startFolder (path bytes; as far down as it exists).
    FolderDialog(QWidget *owner, const QString &prompt, const QByteArray &startFolder);

    // The current folder's path bytes; empty when none is current.
    QByteArray CurrentFolder() const;
    // Makes folder current, expanding the tree down to it, or to the
    // deepest of its parents that can be listed.
    void GoTo(const QByteArray &folder);

    QTreeWidget *Tree() const { return m_tree; }
    QLineEdit *PathField() const { return m_path; }
    QDialogButtonBox *Buttons() const { return m_buttons; }

private:
    void Fill(QTreeWidgetItem *item);
    void CurrentChanged();

    QLabel *m_prompt;
    QTreeWidget *m_tree;
    QLineEdit *m_path;
    QDialogButtonBox *m_buttons;
};

// Installs the dialog, owned by owner (which may go away before the dialog
// is asked for: then it has no owner).
void InstallFolderChooser(QWidget *owner);

} // namespace ui
