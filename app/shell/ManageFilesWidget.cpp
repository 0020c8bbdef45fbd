/*
 * Builds a settings panel whose navigation list drives a stack of pages: the selected row number
 * is used directly as the page index. The constructor creates the pages once; after that, slots
 * read the stored settings, ask through a message box where needed, and write changes back. Region
 * changes end in a program restart, while the folder and acceleration settings are stored as soon
 * as they are changed. The device table's cells hold the order the user makes by sorting or
 * dragging, and deviceOrder() reads it from them. Message boxes run while other events are
 * handled, so several slots check afterwards that the widget still exists.
 */
#include "shell/ManageFilesWidget.h"

#include <QCheckBox>
#include <QDataStream>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTableWidget>
#include <QUrl>
#include <QVersionNumber>

#include "cloud/VersionUpdater.h"
#include "core/FunctionTrace.h"
#include "core/GlobalConfig.h"
#include "core/SettingIni.h"
#include "core/Startup.h"
#include "core/Utility.h"
#include "core/VuStat.h"
#include "core/storage_paths.h"
#include "shell/MMessageBox.h"

namespace {

// Qt's item models pack dragged cells under this MIME type; eventFilter() unpacks it to find the
// row a drag started from.
const char kItemModelMime[] = "application/x-qabstractitemmodeldatalist";
// The value is kept as the text of a check state: "2" is Qt::Checked and "0" is Qt::Unchecked.
const char kHardwareKey[] = "HardwareAcceleration";
// The partner brand's online store.

const char kWhiteButtonSheet[] =
    "QPushButton{border: 1px solid #CCCCCC;background-color:rgb(255,255,255);border-radius: 5px;color:#333333;}"
    "QPushButton:hover{color:rgb(73, 110, 224);background-color:rgb(230,231,232);}"
    "QPushButton:pressed{color:rgb(73, 110, 224);}";
const char kFolderBlack[] = "color: rgb(0,0,0)";
// The hints under the fields: a light grey read at under 2:1 on the page; this one at
// about 5:1.
const char kHintSheet[] = "font-size:16px;color:#666666;";
const char kFolderRed[] = "color: rgb(255,0,0)";
// Has to agree with the list from rowTexts(), the widths in setDevices(), the header labels and
// the five cells read in deviceOrder().
const int kColumns = 5;

// The position in this list is the table column. deviceOrder() reads the cells back in the same
// order and colourStatusCells() expects the status at index 2, so a reordering here has to be made
// there too.
QStringList rowTexts(const DeviceRow &row)
{
    return {row.name, row.id, row.status, row.room, row.model};
}

} // namespace

bool isWebAddress(const QString &address)
{
    // Strict mode rejects a malformed address where the default mode would try to repair it. The
    // scheme and host tests come on top, because a file: address is valid too, and so is an http
    // one with nothing where the host belongs.
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

ManageFilesWidget::ManageFilesWidget(QWidget *parent, int page)
    : KVOWidget(parent)
{
    FunctionTrace trace(QStringLiteral("ManageFilesWidget::ManageFilesWidget"));
    m_root = new QWidget(this);
    m_root->setObjectName(QStringLiteral("manage_widget_"));
    m_root->resize(1177, 587);
    // The window fixes this page to its content area; the panel follows it.
    auto *fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(m_root);

    // Created without a parent, like the stack below; adding them to the layout of m_root makes
    // m_root their parent, which then deletes them.
    m_navigation = new QListWidget;
    m_navigation->setMinimumWidth(200);
    m_pages = new QStackedWidget;

    auto *layout = new QHBoxLayout(m_root);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);
    layout->addWidget(m_navigation);
    layout->addWidget(m_pages);
    // Shares the width 1 to 5. At the initial 1177 pixels, less 10 of margins and 5 of spacing,
    // the list's sixth would be about 194, so its minimum of 200 decides.
    layout->setStretch(0, 1);
    layout->setStretch(1, 5);

    m_navigation->addItem(tr("Manage Region"));
    m_navigation->addItem(tr("Manage Files"));
    m_navigation->addItem(tr("Manage Devices"));
    m_navigation->addItem(tr("Manage General"));
    m_navigation->addItem(tr("Manage About"));
    m_navigation->setStyleSheet(
        QStringLiteral("QListWidget{background-color:none;border:none;border-right:1px solid;border-color:#CCCCCC;"
                       "font-size:18px;}QListWidget::item:hover{color:rgb(0,0,0);border:0px solid;}"
                       "QListWidget::item:selected{color:%1;border:0px solid;border-right:2px solid %1;}"
                       "QListWidget::item:pressed{color:%1;border:0px;}")
            .arg(QStringLiteral("rgb(73, 110, 224)")));
    m_navigation->setGridSize(QSize(100, 50));
    m_navigation->setFocusPolicy(Qt::NoFocus);
    for (int i = 0; i < m_navigation->count(); ++i)
        m_navigation->item(i)->setTextAlignment(Qt::AlignHCenter);
    // From here on a row change, by click or by setCurrentRow(), switches the page through
    // onSelectionChanged().
    connect(m_navigation, SIGNAL(itemSelectionChanged()), this, SLOT(onSelectionChanged()));

    // Country names in the language of this moment.
    reloadCountryList(currentLanguage());

    // The country list has to be loaded by now, since building this page already fills its list
    // from countryList().
    m_regionPage = createRegionPage();
    m_filesPage = createFilesPage();
    m_devicesPage = createDevicesPage();
    m_generalPage = createGeneralPage();
    m_aboutPage = createAboutPage();
    // Pages go in the same order as the navigation entries above, because row n shows page n. A
    // new entry needs its page at the same place in both.
    for (QWidget *p : {m_regionPage, m_filesPage, m_devicesPage, m_generalPage, m_aboutPage})
        m_pages->addWidget(p);

    // Comes last: selecting the row runs onSelectionChanged(), which ignores a row that has no
    // page in the stack yet.
    if (page >= 0 && page < m_pages->count())
        m_navigation->setCurrentRow(page);
}

ManageFilesWidget::~ManageFilesWidget()
{
    FunctionTrace trace(QStringLiteral("ManageFilesWidget::~ManageFilesWidget"));
}

void ManageFilesWidget::onSelectionChanged()
{
    // currentRow() is -1 when no entry is current; the range test below then leaves the shown page
    // as it is.
    const int row = m_navigation->currentRow();
    qInfo("setting %d", row);
    if (row >= 0 && row < m_pages->count())
        m_pages->setCurrentIndex(row);
}

// ------------------------------------------------------------------ region page ----

QWidget *ManageFilesWidget::createRegionPage()
{
    auto *page = new QWidget;
    auto *grid = new QGridLayout(page);
    grid->setSpacing(5);
    grid->setContentsMargins(5, 5, 5, 5);

    m_searchBox = new QWidget(page);
    auto *searchGrid = new QGridLayout(m_searchBox);
    searchGrid->setSpacing(5);
    searchGrid->setContentsMargins(5, 5, 5, 5);

    m_searchField = new QLineEdit(m_searchBox);
    m_searchField->setEnabled(true);
    m_searchField->setFixedHeight(40);
    m_searchField->setFixedWidth(600);
    m_searchField->setPlaceholderText(tr("Search"));
    m_searchField->setStyleSheet(QStringLiteral(
        "font-size:16px;border-top:1px solid;border-bottom:1px solid;border-left:1px solid;border-right:1px solid;"
        "border-color:#CCCCCC;border-radius:16px;padding-left:50px; "));
    // Filters on every change of the text, so the list is rebuilt while the user types.
    connect(m_searchField, &QLineEdit::textChanged, this, &ManageFilesWidget::onSearchChanged);

    m_searchButton = new QPushButton(m_searchBox);
    m_searchButton->setFixedSize(40, 40);
    m_searchButton->setIcon(QPixmap(QStringLiteral(":/res/btns/dk_search_icon.png"))
                                .scaled(30, 30, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_searchButton->setIconSize(QSize(30, 30));

    // The button lies over the field's left end, which the field's padding keeps free.
    searchGrid->addWidget(m_searchField, 0, 0, Qt::AlignCenter);
    searchGrid->addWidget(m_searchButton, 0, 0, Qt::AlignLeft);

    m_regionHint = new QLabel(tr("Select your country or region"), page);
    m_regionHint->setFixedHeight(40);
    m_regionHint->setFixedWidth(600);
    m_regionHint->setStyleSheet(QLatin1String(kHintSheet));

    m_regionList = new QListWidget(page);
    m_regionList->setFixedWidth(600);
    m_regionList->setStyleSheet(QStringLiteral(
        "QListWidget{outline: none;border:none;font-size:16px;}QListWidget::item{background-color: #ffffff;"
        "color:#000000;border:transparent;border-bottom:0px solid #dbdbdb;padding-top:8px;padding-left:20px;}"
        "QListWidget::item:hover{background-color: #f5f5f5;}"
        "QListWidget::item:selected{color:#00796B;border-left:5px solid #00BC9C;}"));
    // Also fires when fillRegionList() selects or clears rows itself, not just on a click; the
    // handler has to cope with a half-built list.
    connect(m_regionList, &QListWidget::itemSelectionChanged, this, &ManageFilesWidget::onCountryCodeChanged);

    m_saveButton = new QPushButton(page);
    m_saveButton->setText(tr("Save"));
    m_saveButton->setToolTip(tr("Save"));
    m_saveButton->setFixedHeight(40);
    m_saveButton->setFixedWidth(600);
    m_saveButton->setStyleSheet(QStringLiteral(
        // Both looks read at 4.5:1 or better: white on dark teal, and grey on light grey
        // while no country is chosen.
        "QPushButton{background-color: #00796B;font-size:16px;color:#FFFFFF;"
        "border-radius:5px;}QPushButton:disabled{background-color:#E6E6E6;font-size:16px;"
        "color:#595959;border-radius: 5px;}"));
    connect(m_saveButton, &QPushButton::clicked, this, &ManageFilesWidget::onRegionSave);
    // Stays off until onCountryCodeChanged() sees a country other than the current one.
    m_saveButton->setEnabled(false);

    grid->addWidget(m_searchBox, 0, 0, Qt::AlignHCenter);
    grid->addWidget(m_regionHint, 1, 0, Qt::AlignHCenter);
    grid->addWidget(m_regionList, 2, 0, Qt::AlignHCenter);
    grid->addWidget(m_saveButton, 3, 0, Qt::AlignHCenter);

    // Needs both the list and the save button, which it clears and disables, so it can't move
    // above their creation.
    fillRegionList(QString());
    return page;
}

void ManageFilesWidget::fillRegionList(const QString &filter)
{
    // A new filter drops any earlier choice, so there is nothing to save until a row is picked
    // again.
    m_saveButton->setEnabled(false);
    // Emptied before the list widget: clearing that can report a selection change, and
    // onCountryCodeChanged() then returns at the empty list instead of picking a country from the
    // old rows.
    m_shownCountries.clear();
    m_regionList->clear();
    m_selectedCountry = CountryInfo();

    // Trims the text and folds inner runs of spaces, then compares in upper case anywhere in the
    // name. Typing "  new  z" gives "NEW Z", which finds "New Zealand"; blank text keeps all
    // countries.
    const QString wanted = filter.simplified().toUpper();
    for (const CountryInfo *country : countryList()) {
        if (wanted.isEmpty() || country->name.toUpper().contains(wanted))
            m_shownCountries.append(*country);
    }

    // Without a current country no row is added, and the save button stays disabled.
    const CountryInfo *current = currentCountry();
    if (!current)
        return;
    int currentRow = -1;
    // Adds exactly one row per entry of m_shownCountries, in the same order.
    // onCountryCodeChanged() uses the row number as an index into that list, so skipping or
    // sorting rows here would select the wrong country.
    for (int j = 0; j < m_shownCountries.size(); ++j) {
        const CountryInfo &country = m_shownCountries.at(j);
        if (country.countryCode == current->countryCode) {
            m_regionList->addItem(country.name + QLatin1Char('(') + tr("Current") + QLatin1Char(')'));
            currentRow = j;
        } else {
            m_regionList->addItem(country.name);
        }
    }
    // Selecting the row runs onCountryCodeChanged(), which notes the current country as the choice
    // and leaves the save button off. If the filter hides the current country, no row is selected
    // and m_selectedCountry stays blank.
    if (currentRow >= 0)
        m_regionList->setCurrentRow(currentRow);
}

void ManageFilesWidget::onSearchChanged(const QString &text)
{
    fillRegionList(text);
}

void ManageFilesWidget::onCountryCodeChanged()
{
    const int row = m_regionList->currentRow();
    // Covers the signals sent while the list is being emptied or filled, when the row and
    // m_shownCountries may not match.
    if (m_regionList->count() == 0 || m_shownCountries.isEmpty() || row < 0 || row >= m_shownCountries.size())
        return;
    m_selectedCountry = m_shownCountries.at(row);
    const CountryInfo *current = currentCountry();
    // Picking the current country again disables the button, so a restart can't be asked for
    // without a change.
    m_saveButton->setEnabled(current && m_selectedCountry.countryCode != current->countryCode);
}

void ManageFilesWidget::onRegionSave()
{
    FunctionTrace trace(QStringLiteral("ManageFilesWidget::onRegionSave"));
    const CountryInfo *current = currentCountry();
    // A blank choice, or one without a machine code, ends here before any question is asked.
    if (m_selectedCountry.countryCode.isEmpty() || m_selectedCountry.machineCode.isEmpty() || !current)
        return;

    // Stays a hidden child until the widget goes.
    QPointer<ManageFilesWidget> self(this);
    auto *box = new MMessageBox(this);
    int answer = 0;
    // A different machine code gets the stronger warning, an equal one the plain question. Either
    // way just the answer 1 goes on.
    if (m_selectedCountry.machineCode != current->machineCode)
        answer = box->exec(tr("Server doesn't match"), tr("profile.changecountry.loggedin.alert.hasdevice"), false);
    else
        answer = box->exec(tr("Manage Region"), tr("Switch country and region?"), false);
    // Tests self first: if the widget was deleted while the box waited, the members used below are
    // gone.
    if (!self || answer != 1)
        return;

    qInfo("region changes to %s (%s)", qUtf8Printable(m_selectedCountry.countryCode),
          qUtf8Printable(m_selectedCountry.machineCode));
    // The order matters: the new country is set and saved first, then the owner's hook runs, and
    // the restart comes last so that neither step is cut off.
    setCurrentCountry(m_selectedCountry);
    saveLocaleConfig();
    // The cameras and recordings end before the process does, not with it.
    if (m_beforeRestart)
        m_beforeRestart();
    restartApplication();
}

// ------------------------------------------------------------------- files page ----

QString ManageFilesWidget::folderInEffect()
{
    // An unset folder sends the media to the desktop, or home without one: the user
    // sees that folder, not an empty field.
    const QString folder = fileStorageDir();
    // A stored folder is returned even if it no longer exists on disk, so callers test it with
    // isDir() themselves.
    return folder.isEmpty() ? mediaFolder(folder) : folder;
}

QWidget *ManageFilesWidget::createFilesPage()
{
    auto *page = new QWidget;
    auto *grid = new QGridLayout(page);
    grid->setRowStretch(0, 0);
    const QString folder = folderInEffect();

    m_folderCaption = new QLabel(page);
    m_folderCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_folderCaption->setText(tr("File Storage"));
    m_folderCaption->setStyleSheet(QStringLiteral("font-size:16px;color:rgb(0,0,0);"));

    m_folderField = new QLineEdit(page);
    // The path can't be typed in; it changes through onChangePath(), whose dialog returns a folder
    // picked by the user.
    m_folderField->setEnabled(false);
    m_folderField->setText(folder);
    m_folderField->setFixedHeight(40);
    // Red marks a path that is missing or is not a folder at the time the page is built.
    m_folderField->setStyleSheet(QLatin1String(QFileInfo(folder).isDir() ? kFolderBlack : kFolderRed));

    m_folderHint = new QLabel(page);
    m_folderHint->setText(tr("Images and videos will be stored here"));
    m_folderHint->setAlignment(Qt::AlignTop);
    m_folderHint->setStyleSheet(QLatin1String(kHintSheet));

    m_changeButton = new QPushButton(page);
    m_changeButton->setText(tr("Change"));
    m_changeButton->setToolTip(tr("Change"));
    m_openButton = new QPushButton(page);
    m_openButton->setText(tr("Open Folder"));
    m_openButton->setToolTip(tr("Open Folder"));
    for (QPushButton *b : {m_changeButton, m_openButton}) {
        b->setStyleSheet(QLatin1String(kWhiteButtonSheet));
        b->setFixedHeight(40);
    }

    m_filesFiller = new QWidget(page);

    grid->addWidget(m_folderCaption, 0, 0, 1, 1);
    grid->addWidget(m_folderField, 0, 1, 1, 4);
    grid->addWidget(m_folderHint, 1, 1, 1, 5);
    grid->addWidget(m_changeButton, 3, 1, 1, 1);
    grid->addWidget(m_openButton, 3, 2, 1, 1);
    grid->addWidget(m_filesFiller, 4, 0, 8, 6);

    connect(m_changeButton, &QPushButton::clicked, this, &ManageFilesWidget::onChangePath);
    connect(m_openButton, &QPushButton::clicked, this, &ManageFilesWidget::onOpenPath);
    return page;
}

void ManageFilesWidget::onChangePath()
{
    FunctionTrace trace(QStringLiteral("ManageFilesWidget::onChangePath"));
    // Opens at the folder in effect, so with none stored the dialog starts where the media go now.
    const QString answer = QFileDialog::getExistingDirectory(this, tr("File Storage"), folderInEffect(),
                                                             QFileDialog::ShowDirsOnly);
    qInfo("File Storage %s", qUtf8Printable(answer));
    // A cancelled dialog returns an empty string. Storing that would unset the folder, so the old
    // setting is kept.
    if (answer.isEmpty())
        return;
    m_folderField->setText(answer);
    setFileStorageDir(answer);
    // The dialog returns an existing folder, so the field turns black without another look at the
    // disk.
    m_folderField->setStyleSheet(QLatin1String(kFolderBlack));
}

void ManageFilesWidget::onOpenPath()
{
    FunctionTrace trace(QStringLiteral("ManageFilesWidget::onOpenPath"));
    // The stored path is kept apart from the shown one: the shown one may be the fallback, while
    // the stored one is what gets created further down.
    const QString folder = fileStorageDir();
    // No folder set means the desktop (or home), where the media then go.
    const QString shown = folderInEffect();
    m_folderField->setText(shown);
    // An existing folder is opened and the work ends here; the rest deals with a path that is
    // missing.
    if (QFileInfo(shown).isDir()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(shown));
        return;
    }

    QPointer<MMessageBox> box = new MMessageBox(this);
    const int answer = box->exec(tr("Manage Files"), tr("path does not exist"), false);
    // Gone with this widget while it waited: nothing left to update.
    if (!box)
        return;
    // Deleted at once, since as a child of this widget each box would otherwise remain until the
    // widget goes.
    delete box;
    if (answer != 1)
        return;
    makePath(folder);
    // Looks at the disk again instead of assuming success, so a folder that could not be made
    // stays red.
    m_folderField->setStyleSheet(QLatin1String(QFileInfo(folder).isDir() ? kFolderBlack : kFolderRed));
}

// ----------------------------------------------------------------- devices page ----

QWidget *ManageFilesWidget::createDevicesPage()
{
    auto *page = new QWidget;
    auto *grid = new QGridLayout(page);
    grid->setRowStretch(0, 0);

    m_deviceHint = new QLabel(page);
    m_deviceHint->setText(tr("Manage Devices Tips"));
    m_deviceHint->setFixedHeight(40);
    m_deviceHint->setStyleSheet(QLatin1String(kHintSheet));

    m_deviceTable = new QTableWidget(page);
    m_deviceTable->setStyleSheet(QStringLiteral("QTableWidget{font-size:16px;border:0px;}\t\t\t\t"
                                                "QTableWidget::item::selected{background-color:#00796B;color:#FFFFFF;}"));
    // Drops are delivered to the table's viewport, not to the table itself, so the filter has to
    // sit there.
    m_deviceTable->viewport()->installEventFilter(this);
    // InternalMove: Qt itself refuses drags that come from elsewhere, so every drop that
    // reaches the filter carries rows of this table.
    m_deviceTable->setDragDropMode(QAbstractItemView::InternalMove);
    m_deviceTable->setDragEnabled(true);
    m_deviceTable->setAcceptDrops(true);
    m_deviceTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One whole row at a time, which fits eventFilter(): it takes a single source row from the
    // drag.
    m_deviceTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_deviceTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_deviceTable->setFocusPolicy(Qt::NoFocus);

    grid->addWidget(m_deviceHint, 0, 0, 1, 9);
    grid->addWidget(m_deviceTable, 1, 0, 9, 9);

    // The columns have to exist first, because the header labels are applied to existing columns.
    m_deviceTable->setColumnCount(kColumns);
    m_deviceTable->setHorizontalHeaderLabels({tr("Device Name"), tr("Device Id"), tr("Device Status"),
                                              tr("Device Room"), tr("Device Model")});
    return page;
}

void ManageFilesWidget::setDevices(const DeviceRowList &rows)
{
    FunctionTrace trace(QStringLiteral("ManageFilesWidget::setDevices"));
    m_deviceRows = rows;
    // Also removes surplus rows when a later list is shorter than the one before.
    m_deviceTable->setRowCount(rows.size());

    QHeaderView *header = m_deviceTable->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    const int widths[kColumns] = {200, 150, 150, 150, 200};
    for (int c = 0; c < kColumns; ++c)
        m_deviceTable->setColumnWidth(c, widths[c]);
    // Shows the arrow alone; the sorting itself is done by sortTableByCol() through the connection
    // below.
    header->setSortIndicatorShown(true);

    for (int r = 0; r < rows.size(); ++r) {
        const QStringList texts = rowTexts(rows.at(r));
        for (int c = 0; c < kColumns; ++c) {
            auto *item = new QTableWidgetItem(texts.at(c));
            item->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
            // The table takes ownership of the item and deletes the one that was in this cell
            // before.
            m_deviceTable->setItem(r, c, item);
        }
    }
    // setDevices() can run more than once. Without the unique connection, a second call would make
    // each header click sort twice, and the second sort would undo the direction of the first.
    connect(header, SIGNAL(sectionClicked(int)), this, SLOT(sortTableByCol(int)), Qt::UniqueConnection);
    colourStatusCells();
}

DeviceRowList ManageFilesWidget::deviceOrder() const
{
    DeviceRowList out;
    // A cell without an item reads as an empty string, so such a row is still returned and the row
    // count stays right.
    auto text = [this](int r, int c) {
        const QTableWidgetItem *item = m_deviceTable->item(r, c);
        return item ? item->text() : QString();
    };
    for (int r = 0; r < m_deviceTable->rowCount(); ++r)
        out.append(DeviceRow{text(r, 0), text(r, 1), text(r, 2), text(r, 3), text(r, 4)});
    return out;
}

void ManageFilesWidget::colourStatusCells()
{
    // The status is recognised by its translated text, so rows have to carry the same translation;
    // other text gets no colour.
    const QString online = tr("online");
    const QString offline = tr("offline");
    for (int r = 0; r < m_deviceTable->rowCount(); ++r) {
        QTableWidgetItem *status = m_deviceTable->item(r, 2);
        if (!status)
            continue;
        if (status->text() == online)
            status->setBackground(QColor(73, 110, 224));
        else if (status->text() == offline)
            status->setBackground(QColor(231, 77, 77));
        else
            status->setBackground(QBrush());  // a swap may have brought another text here
    }
}

void ManageFilesWidget::sortTableByCol(int col)
{
    // The flag starts false, so the first click sorts descending and the second ascending, even if
    // the second is on another column. Cells compare as text, so "10" comes before "9" when
    // ascending. Items move whole and take their colour along, so no recolouring is needed.
    m_deviceTable->sortItems(col, m_sortFlag ? Qt::AscendingOrder : Qt::DescendingOrder);
    m_sortFlag = !m_sortFlag;
}

bool ManageFilesWidget::eventFilter(QObject *object, QEvent *event)
{
    if (!m_deviceTable || object != m_deviceTable->viewport())
        return QObject::eventFilter(object, event);
    // Returning false passes the event on to the table, so painting, mouse handling and the drag
    // movement work as usual. Returning true, as most paths below do, keeps Qt's own drop handling
    // from running.
    if (event->type() != QEvent::Drop)
        return false;

    auto *drop = static_cast<QDropEvent *>(event);
    const QByteArray encoded = drop->mimeData() ? drop->mimeData()->data(QLatin1String(kItemModelMime)) : QByteArray();
    if (encoded.isEmpty())
        return false;
    QDataStream stream(encoded);
    int sourceRow = -1;
    int sourceColumn = -1;
    QMap<int, QVariant> roles;
    // Qt writes each dragged cell as row, column and a map of roles, and the values have to be
    // read in that order. The first cell is enough, as all cells of the drag share one row.
    stream >> sourceRow >> sourceColumn >> roles;
    // A stream that ends early or names no row of this table is not one of our drags.
    if (stream.status() != QDataStream::Ok || sourceRow < 0 || sourceRow >= m_deviceTable->rowCount())
        return true;

    // The drop position is relative to the viewport, which is what itemAt() expects. Empty space
    // gives null; that and a drop on the source row change nothing.
    const QTableWidgetItem *target = m_deviceTable->itemAt(drop->pos());
    if (!target || target->row() == sourceRow)
        return true;
    const int targetRow = target->row();

    QStringList sourceTexts, targetTexts;
    // Reads both rows before writing either, since writing one first would lose its old text. The
    // rows trade places and nothing between them shifts: dragging row 0 onto row 3 swaps those two
    // and leaves 1 and 2 alone.
    for (int c = 0; c < kColumns; ++c) {
        sourceTexts << m_deviceTable->model()->index(sourceRow, c).data(Qt::DisplayRole).toString();
        targetTexts << m_deviceTable->model()->index(targetRow, c).data(Qt::DisplayRole).toString();
    }
    for (int c = 0; c < kColumns; ++c) {
        m_deviceTable->model()->setData(m_deviceTable->model()->index(sourceRow, c), targetTexts.at(c), Qt::DisplayRole);
        m_deviceTable->model()->setData(m_deviceTable->model()->index(targetRow, c), sourceTexts.at(c), Qt::DisplayRole);
    }
    // The swap carries text alone, so a status colour would otherwise stay behind in its old row.
    colourStatusCells();
    return true;
}

// ----------------------------------------------------------------- general page ----

QWidget *ManageFilesWidget::createGeneralPage()
{
    auto *page = new QWidget;
    auto *grid = new QGridLayout(page);
    grid->setRowStretch(0, 0);

    m_accelerationTitle = new QLabel(tr("Manage Hardware Title"), page);
    m_accelerationTitle->setFixedHeight(40);
    m_accelerationTitle->setStyleSheet(QLatin1String(kHintSheet));

    m_accelerationSwitch = new QCheckBox(tr("Enable Hardware"), page);
    m_accelerationSwitch->setStyleSheet(QStringLiteral("font-size:16px;color:rgb(0,0,0);"));

    m_accelerationTip = new QLabel(tr("Manage Hardware Tips"), page);
    m_accelerationTip->setWordWrap(true);
    m_accelerationTip->setStyleSheet(QStringLiteral("color:#595959;"));

    m_generalFiller = new QWidget(page);

    grid->addWidget(m_accelerationTitle, 0, 1, 1, 5);
    grid->addWidget(m_accelerationSwitch, 1, 1, 2, 2, Qt::AlignTop);
    grid->addWidget(m_accelerationTip, 1, 3, 2, 8, Qt::AlignTop);
    grid->addWidget(m_generalFiller, 3, 0, 7, 12);

    // With no stored value the default "2" counts as switched on; any stored text other than "2"
    // shows as off.
    const QString value = settingIniValue(QLatin1String(kHardwareKey), QStringLiteral("2"));
    m_accelerationSwitch->setChecked(value == QLatin1String("2"));
    // Connected after the initial state, so building the page writes nothing.
    connect(m_accelerationSwitch, &QCheckBox::stateChanged, this, &ManageFilesWidget::onHardwareStateChanged);
    return page;
}

void ManageFilesWidget::onHardwareStateChanged(int state)
{
    qInfo("onHardwareStateChanged %d", state);
    // The switch has two states, so the number written is 0 or 2, the form createGeneralPage()
    // reads back.
    if (setSettingIniValue(QLatin1String(kHardwareKey), QString::number(state)))
        return;
    // Not kept: the switch goes back to what the next start will use, and the user is told.
    {
        // setChecked() would otherwise emit stateChanged and run this slot again, with another
        // attempt to save and possibly another box.
        const QSignalBlocker block(m_accelerationSwitch);
        m_accelerationSwitch->setChecked(settingIniValue(QLatin1String(kHardwareKey), QStringLiteral("2"))
                                         == QLatin1String("2"));
    }
    QPointer<MMessageBox> box = new MMessageBox(this);
    box->exec(tr("Manage Hardware Title"), tr("The hardware acceleration setting could not be saved."), true);
    // If the widget went while the box was open, the pointer is null and deleting it does nothing;
    // no member is used afterwards.
    delete box;
}

// ------------------------------------------------------------------- about page ----

QWidget *ManageFilesWidget::createAboutPage()
{
    auto *page = new QWidget;
    auto *grid = new QGridLayout(page);
    grid->setRowStretch(0, 0);

    m_logo = new QLabel(page);
    m_logo->setFixedSize(160, 160);
    m_logo->setPixmap(QPixmap(QStringLiteral(":/res/imgs/about_logo.png"))
                          .scaled(160, 160, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    // Kept as a member because onAboutVersion() later asks the same object for the latest version
    // and the download address.
    m_updater = new VersionUpdater(this);
    m_updater->checkVersion();
    const QVersionNumber current = m_updater->currentVersion();

    m_versionLabel = new QLabel(page);
    m_versionLabel->setStyleSheet(QStringLiteral("font-size:16px;color:rgb(0,0,0);"));
    m_versionLabel->setAlignment(Qt::AlignCenter);
    m_versionLabel->setText(current.toString());
    m_versionLabel->setFixedWidth(160);

    m_checkVersionButton = new QPushButton(page);
    m_checkVersionButton->setStyleSheet(QLatin1String(kWhiteButtonSheet));
    m_checkVersionButton->setText(tr("Check Version"));
    m_checkVersionButton->setFixedSize(160, 40);
    connect(m_checkVersionButton, &QPushButton::clicked, this, &ManageFilesWidget::onAboutVersion);

    m_linksRow = new QWidget(page);
    auto *links = new QHBoxLayout(m_linksRow);
    links->setSpacing(160);

    m_storeLink = new QLabel(m_linksRow);
    m_storeLink->setAlignment(Qt::AlignCenter);
    m_storeLink->setStyleSheet(QStringLiteral("font-size:16px;color:rgb(0,0,0);"));
    const QString anchor = QStringLiteral("<a href=%1 style=\"color:rgb(73, 110, 224);font-size:16px;"
                                          "text-decoration:underline;\">")
                               .arg(QLatin1String(kStoreAddress));
    // The two-argument form fills both places in one pass, so a percent sign inside the anchor is
    // not taken for a placeholder.
    m_storeLink->setText(QStringLiteral("%1%2").arg(anchor, tr("Zorbix Store")));
    // The label reports the clicked address instead of opening it, and the lambda passes it to the
    // desktop. It comes from the constant kStoreAddress, so isWebAddress() is not asked here.
    connect(m_storeLink, &QLabel::linkActivated, this,
            [](const QString &link) { QDesktopServices::openUrl(QUrl(link)); });
    links->addWidget(m_storeLink);

    m_footerRow = new QWidget(page);
    auto *footer = new QHBoxLayout(m_footerRow);
    m_footerLabel = new QLabel(tr("about_footer_legal"), m_footerRow);
    footer->addWidget(m_footerLabel, 0, Qt::AlignCenter);

    grid->addWidget(m_logo, 0, 0, 4, 12, Qt::AlignHCenter | Qt::AlignBottom);
    grid->addWidget(m_versionLabel, 4, 0, 1, 12, Qt::AlignCenter);
    grid->addWidget(m_checkVersionButton, 5, 0, 1, 12, Qt::AlignCenter);
    grid->addWidget(m_linksRow, 6, 0, 1, 12, Qt::AlignCenter);
    grid->addWidget(m_footerRow, 8, 0, 1, 12, Qt::AlignCenter);
    return page;
}

void ManageFilesWidget::onAboutVersion()
{
    FunctionTrace trace(QStringLiteral("ManageFilesWidget::onAboutVersion"));
    const QVersionNumber current = m_updater->currentVersion();
    const QVersionNumber latest = m_updater->latestVersion();
    // Compares number by number, not as text, so 1.10.0 is newer than 1.9.0. A latest version
    // without any numbers is never newer than a current one that has some, and gives the "already
    // latest" text.
    const bool newer = QVersionNumber::compare(latest, current) > 0;
    const QString text = newer ? tr("current_version:%1, new version:%2, update it?")
                                     .arg(current.toString(), latest.toString())
                               : tr("current_version:%1, already latest").arg(current.toString());

    QPointer<MMessageBox> box = new MMessageBox(this);
    // The last argument is false when there is an update to accept or refuse, and true when the
    // box only informs and its answer is not used.
    const int answer = box->exec(tr("Current Version"), text, !newer);
    if (!box)
        return;
    delete box;
    // Without a newer version there was no choice to make, so nothing is opened or reported.
    if (!newer)
        return;
    if (answer == 1) {
        // The stored address came from outside: hand only a web address to the desktop.
        const QString address = m_updater->downloadUrl();
        if (isWebAddress(address))
            QDesktopServices::openUrl(QUrl(address));
        else
            qWarning("onAboutVersion: download address \"%s\" is not a web address, not opened",
                     qUtf8Printable(address.left(128)));
        // Reports the user's answer, so it is sent whether or not the address could be opened. An
        // answer other than 1 counts as ignoring the update.
        VuStat::reportAction(QStringLiteral("accept_manual_updates"));
    } else {
        VuStat::reportAction(QStringLiteral("ignore_manual_updates"));
    }
}
