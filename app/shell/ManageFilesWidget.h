#pragma once
// The settings dialog's content: a navigation list of five entries beside a stack of
// five pages: country and region (0), file storage (1), camera order (2), general
// settings (3) and about (4). Every look is set inline; the frame loads no sheet of
// its own. The caller puts it into a KVOChildWindow2 and deletes it afterwards.

#include "KVOWidget.h"

#include "core/CountryList.h"
#include "shell/DeviceRow.h"

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class VersionUpdater;

class ManageFilesWidget : public KVOWidget
{
    Q_OBJECT

public:
    // Builds all five pages and shows `page` when it is 0..4; any other number shows
    // the region page with no entry selected.
    explicit ManageFilesWidget(QWidget *parent = nullptr, int page = 0);
    ~ManageFilesWidget() override;

    // The camera-order table's input (in grid order) and its rows as the user left them.
    void setDevices(const DeviceRowList &rows);
    DeviceRowList deviceOrder() const;

    // Runs after a confirmed change of region has been saved and before the program
    // restarts: the owner stops its cameras and ends running recordings there. Without
    // one the program restarts at once.
    using BeforeRestart = std::function<void()>;
    void setBeforeRegionRestart(BeforeRestart hook) { m_beforeRestart = std::move(hook); }

public slots:
    void onSelectionChanged();
    void onChangePath();
    void onOpenPath();
    void onSearchChanged(const QString &text);
    void onCountryCodeChanged();
    void onRegionSave();
    void sortTableByCol(int col);
    void onHardwareStateChanged(int state);
    void onAboutVersion();

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    // The folder the media go to now: the chosen one, else the desktop or home.
    static QString folderInEffect();
    QWidget *createRegionPage();
    QWidget *createFilesPage();
    QWidget *createDevicesPage();
    QWidget *createGeneralPage();
    QWidget *createAboutPage();
    void fillRegionList(const QString &filter);
    void colourStatusCells();

    QWidget *m_root = nullptr;
    QListWidget *m_navigation = nullptr;
    QStackedWidget *m_pages = nullptr;

    // Region page.
    QWidget *m_regionPage = nullptr;
    QWidget *m_searchBox = nullptr;
    QLineEdit *m_searchField = nullptr;
    QPushButton *m_searchButton = nullptr;
    QLabel *m_regionHint = nullptr;
    QListWidget *m_regionList = nullptr;
    QPushButton *m_saveButton = nullptr;
    QList<CountryInfo> m_shownCountries;
    CountryInfo m_selectedCountry;
    BeforeRestart m_beforeRestart;

    // Files page.
    QWidget *m_filesPage = nullptr;
    QLabel *m_folderCaption = nullptr;
    QLineEdit *m_folderField = nullptr;
    QLabel *m_folderHint = nullptr;
    QPushButton *m_changeButton = nullptr;
    QPushButton *m_openButton = nullptr;
    QWidget *m_filesFiller = nullptr;

    // Devices page.
    QWidget *m_devicesPage = nullptr;
    QLabel *m_deviceHint = nullptr;
    QTableWidget *m_deviceTable = nullptr;
    DeviceRowList m_deviceRows;
    bool m_sortFlag = false;  // one direction flag for all columns

    // General page.
    QWidget *m_generalPage = nullptr;
    QLabel *m_accelerationTitle = nullptr;
    QCheckBox *m_accelerationSwitch = nullptr;
    QLabel *m_accelerationTip = nullptr;
    QWidget *m_generalFiller = nullptr;

    // About page.
    QWidget *m_aboutPage = nullptr;
    QLabel *m_logo = nullptr;
    QLabel *m_versionLabel = nullptr;
    QPushButton *m_checkVersionButton = nullptr;
    QWidget *m_linksRow = nullptr;
    QLabel *m_storeLink = nullptr;
    QWidget *m_footerRow = nullptr;
    QLabel *m_footerLabel = nullptr;
    VersionUpdater *m_updater = nullptr;
};

// Only web addresses may be handed to the desktop from the update manifest.
bool isWebAddress(const QString &address);

// The maker's web store, linked from the settings and the page without cameras.
inline constexpr char kStoreAddress[] = "https://store.zorbix.example/";
