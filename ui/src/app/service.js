// The state that outlives views and dialogs, and every request to the program.
angular.module('app').factory('appService', ['$http', '$interval', '$mdDialog', '$filter', '$rootScope', '$timeout',
    function ($http, $interval, $mdDialog, $filter, $rootScope, $timeout) {
    var getInfo = null;
    // install() and remove() run once, and only one of them: both buttons of
    // the browsers dialog (or a double press) may lead here, and a second
    // request would start nothing in the program anyway.
    var installStarted = false;
    // Polls overlap, so replies may still arrive after the one that reported
    // the end; those must not open the closing dialog a second time.
    var finished = false;

    var translateFilter = $filter('translate');

    var checkStateClasses = { 'trusted': 'state-trusted', 'not trusted': 'state-not-trusted', 'absent': 'state-absent' };
    var removalStateClasses = { 'trusted': 'state-not-trusted', 'not trusted': 'state-trusted', 'absent': 'state-absent' };

    var service = {
        // What the program opened the window for, by the page's address:
        // "remove" (#remove), "check" (#check), "repair" (#repair: the
        // status screen with a repair running first) or "install"
        // (anything else).
        mode: modeOf(window.location.hash),
        language: 'he',
        browsersCheckingCounter: 0,
        browsers: {
            'chrome.exe': { name: 'Google Chrome', icon: 'chrome.png' },
            'firefox.exe': { name: 'Firefox', icon: 'firefox.png' },
            'iexplore.exe': { name: 'Internet Explorer', icon: 'internet-explorer.png' },
            'MicrosoftEdge.exe': { name: 'Microsoft Edge', icon: 'microsoft-edge.png' },
            'msedge.exe': { name: 'Microsoft Edge', icon: 'microsoft-edge.png' }
        },
        installationInfo: { log: [], error: '' },
        userIsRegistered: false,
        // True while a "/close-browsers" request is on its way; the closing
        // button is disabled meanwhile.
        waitingToResponse: false,
        // The status screen: the stores of the latest check, in the program's
        // order ({name, state}), or null before one has answered; `checking`
        // while a check runs; `checkFailed` when the last one got no usable
        // reply.
        storeStates: null,
        checking: false,
        checkFailed: false,
        // The removal's outcome: the stores as a check after it found them,
        // or null before that check has answered (or when it failed).
        removalStates: null,
        // The last repair the machine's log records, as the latest check
        // gave it ({time, outcome, putBack}), or null.
        lastRepair: null,
        // The repair screen: `repairing` while the repair runs; then its
        // outcome ({outcome, putBack}, as lastRepair's, or {outcome:
        // 'failed'}), read from the run's last line.
        repairing: false,
        repairOutcome: null,
        // The closing dialog of a run that went well was dismissed (its X or
        // Escape): the page itself then offers the dialog's buttons.
        dialogDismissed: false,
        // The program's table of stores (/stores): the steps of a full run,
        // at which the bars are full, and each store's labels by its name.
        // 0 and empty until it has answered.
        steps: 0,
        labels: {}
    };

    // Asked once, before the first run or check: the bars divide by its
    // steps from the first poll on, and the rows show its labels.
    var storesAsked = null;
    function loadStores() {
        if (storesAsked === null) {
            storesAsked = $http.post('/stores').then(function (reply) {
                var table = angular.isObject(reply.data) ? reply.data : {};
                if (angular.isNumber(table.steps) && table.steps > 0) {
                    service.steps = table.steps;
                }
                var stores = angular.isArray(table.stores) ? table.stores : [];
                for (var i = 0; i < stores.length; i++) {
                    if (angular.isObject(stores[i]) && angular.isString(stores[i].name)) {
                        service.labels[stores[i].name] = { en: stores[i].en, he: stores[i].he };
                    }
                }
            }, angular.noop);
        }
        return storesAsked;
    }

    // The document follows the language: its language and direction (for
    // screen readers, and for the text the browser lays out on its own) and
    // its title, the screen's name.
    $rootScope.$watch(function () {
        return service.language;
    }, function (language) {
        var root = document.documentElement;
        var direction = language === 'he' ? 'rtl' : 'ltr';
        root.setAttribute('lang', language);
        root.setAttribute('dir', direction);
        document.body.setAttribute('dir', direction);
        document.title = translateFilter(pageTitles[service.mode], language);
    });

    service.checkOpenedBrowsers = function () {
        $http.post('/get-opened-browsers').then(function (reply) {
            service.browsersCheckingCounter += 1;
            service.openedBrowsers = angular.isArray(reply.data) ? reply.data : [];
            if (service.openedBrowsers.length > 0) {
                service.showDialog(templates.browsersDialog);
            } else {
                service.install();
            }
        });
    };

    // `dismissable`: the dialog closes on Escape too, and the page then
    // shows its buttons (see dialogDismissed).
    service.showDialog = function (template, dismissable) {
        var shown = $mdDialog.show({
            template: template,
            parent: angular.element(document.getElementById('app-component')),
            controller: AppController,
            escapeToClose: dismissable === true,
            clickOutsideToClose: false
        });
        if (dismissable === true) {
            shown.then(onDismissed, onDismissed);
        }
        return shown;
    };

    // Focus goes to the first of the page's own buttons once they are drawn,
    // rather than to the body where the dialog leaves it.
    function onDismissed() {
        service.dialogDismissed = true;
        $timeout(function () {
            var buttons = document.querySelectorAll('.final-buttons button');
            if (buttons.length > 0) {
                buttons[0].focus();
            }
        });
    }

    service.hideDialog = function () {
        return $mdDialog.hide();
    };

    service.closeBrowsers = function () {
        service.waitingToResponse = true;
        $http.post('/close-browsers').then(function (reply) {
            service.waitingToResponse = false;
            if (reply.data && reply.data.success === true) {
                service.install();
            }
        }, function () {
            service.waitingToResponse = false;
        });
    };

    function onInstallationInfo(reply) {
        var info = reply.data;
        if (finished || !angular.isObject(info)) {
            return;
        }
        service.installationInfo = info;
        if (info.finish === true) {
            finished = true;
            $interval.cancel(getInfo);
            if (service.mode === 'remove') {
                service.showDialog(info.error ? templates.removeErrorDialog : templates.removedDialog, true);
                checkAfterRemoval();
            } else if (service.mode === 'repair') {
                service.repairing = false;
                service.repairOutcome = repairOutcomeOf(info);
                service.checkStores();
            } else if (info.error) {
                service.showDialog(templates.errorDialog);
            } else {
                service.showDialog(templates.successDialog, true);
            }
        }
    }

    function pollInstallationInfo() {
        getInfo = $interval(function () {
            $http.post('/get-installation-info').then(onInstallationInfo);
        }, 100);
    }

    service.install = function () {
        if (installStarted) {
            return;
        }
        installStarted = true;
        service.hideDialog();
        loadStores().then(function () {
            $http.post('/install').then(pollInstallationInfo);
        });
        $http.post('/user-is-registered').then(function (reply) {
            service.userIsRegistered = !!(reply.data && reply.data.userIsRegistered === true);
        });
    };

    // The removal reports through the same record as the installation: one
    // line per store, and at its end the stores that could not be cleared
    // in `failed`.
    service.remove = function () {
        if (installStarted) {
            return;
        }
        installStarted = true;
        loadStores().then(function () {
            $http.post('/remove').then(pollInstallationInfo);
        });
    };

    // The repair reports through the same record, and then the status
    // screen checks every store.
    service.repair = function () {
        if (installStarted) {
            return;
        }
        installStarted = true;
        service.repairing = true;
        $http.post('/repair').then(pollInstallationInfo);
    };

    // The repair's outcome by its last line: "repair: put back <name>, ...",
    // "repair: nothing to put back" or "repair: nothing installed, nothing
    // to do"; a run that failed, or ended without one of them, failed.
    function repairOutcomeOf(info) {
        var log = angular.isArray(info.log) ? info.log : [];
        var last = log.length > 0 ? String(log[log.length - 1]) : '';
        var putBack = 'repair: put back ';
        if (info.error) {
            return { outcome: 'failed' };
        }
        if (last === 'repair: nothing to put back') {
            return { outcome: 'nothing to put back', putBack: [] };
        }
        if (last === 'repair: nothing installed, nothing to do') {
            return { outcome: 'nothing installed', putBack: [] };
        }
        if (last.indexOf(putBack) === 0 && last.length > putBack.length) {
            return { outcome: 'put back', putBack: last.substring(putBack.length).split(', ') };
        }
        return { outcome: 'failed' };
    }

    // How many stores a repair's sentence names before it counts the rest.
    var repairNamesShown = 3;

    // What a repair did ({outcome, putBack}), as a sentence in the current
    // language: the stores put back by their labels; '' for an outcome the
    // page does not know.
    service.repairText = function (repair) {
        if (!angular.isObject(repair)) {
            return '';
        }
        if (repair.outcome === 'put back' && angular.isArray(repair.putBack)) {
            // A new certificate puts back nearly every store: past a few the
            // rest are counted (the rows below show each), so that the
            // sentence keeps to two lines and the buttons in the window.
            var labels = [];
            var named = Math.min(repair.putBack.length, repairNamesShown);
            for (var i = 0; i < named; i++) {
                labels.push(service.storeLabel(repair.putBack[i]));
            }
            if (repair.putBack.length > named) {
                return formatText(translateFilter('Put back: {0} and {1} more.', service.language),
                    [labels.join(', '), repair.putBack.length - named]);
            }
            return formatText(translateFilter('Put back: {0}.', service.language), [labels.join(', ')]);
        }
        return Object.prototype.hasOwnProperty.call(repairOutcomeTexts, repair.outcome) ?
            translateFilter(repairOutcomeTexts[repair.outcome], service.language) : '';
    };

    // The status screen's line under the rows: when the last repair ran and
    // what it did; null without one.
    service.lastRepairTime = function () {
        var repair = service.lastRepair;
        return angular.isObject(repair) && angular.isString(repair.time) && service.repairText(repair) !== '' ?
            repair.time : null;
    };

    // What the last repair did, for that line; '' after a repair on this
    // screen that says the same above the rows (the repair just logged),
    // which leaves the line its time alone.
    service.lastRepairText = function () {
        var text = service.repairText(service.lastRepair);
        return service.repairOutcome && service.repairText(service.repairOutcome) === text ? '' : text;
    };

    // The stores the removal could not clear, as labels in the current language.
    service.failedStores = function () {
        var failed = service.installationInfo.failed;
        var labels = [];
        if (angular.isArray(failed)) {
            for (var i = 0; i < failed.length; i++) {
                labels.push(service.storeLabel(failed[i]));
            }
        }
        return labels;
    };

    // Where each store stands after the removal, for its rows; without an
    // answer the page keeps the log and the dialog alone.
    function checkAfterRemoval() {
        $http.post('/check-stores').then(function (reply) {
            var stores = angular.isObject(reply.data) ? reply.data.stores : null;
            if (angular.isArray(stores)) {
                service.removalStates = stores;
            }
        });
    }

    service.checkStores = function () {
        if (service.checking) {
            return;
        }
        service.checking = true;
        service.checkFailed = false;
        service.storeStates = null;
        loadStores().then(function () {
            return $http.post('/check-stores');
        }).then(function (reply) {
            service.checking = false;
            var stores = angular.isObject(reply.data) ? reply.data.stores : null;
            if (angular.isArray(stores)) {
                service.storeStates = stores;
                service.lastRepair = angular.isObject(reply.data.lastRepair) ? reply.data.lastRepair : null;
            } else {
                service.checkFailed = true;
            }
        }, function () {
            service.checking = false;
            service.checkFailed = true;
        });
    };

    // The label of `key` in `table`, in the current language; an unknown key
    // as it is.
    function labelFrom(table, key) {
        if (Object.prototype.hasOwnProperty.call(table, key)) {
            return translateFilter(table[key], service.language);
        }
        return String(key);
    }

    // A store's label in the current language, as the program's table
    // gives it; a name the table does not give as it is.
    service.storeLabel = function (name) {
        var labels = Object.prototype.hasOwnProperty.call(service.labels, name) ? service.labels[name] : null;
        var label = labels ? labels[service.language] : null;
        return angular.isString(label) && label !== '' ? label : String(name);
    };

    function removalFailed(name) {
        var failed = service.installationInfo.failed;
        return angular.isArray(failed) && failed.indexOf(name) >= 0;
    }

    // A row's state text: on the removal screen what the removal left, on
    // the status screen the check's state; the program's own row says
    // whether it is installed.
    service.stateLabel = function (state, name) {
        if (service.mode === 'remove') {
            if (removalFailed(name)) {
                return translateFilter('Could not be removed', service.language);
            }
            if (name !== 'program') {
                return labelFrom(removalStateLabels, state);
            }
        }
        return labelFrom(name === 'program' ? programStateLabels : storeStateLabels, state);
    };

    // A row's colours: green where the screen's aim was met (trusted after
    // a check, nothing of ours after a removal), red where not; none for a
    // state the page does not know.
    service.stateClass = function (state, name) {
        if (service.mode === 'remove' && removalFailed(name)) {
            return 'state-not-trusted';
        }
        var classes = service.mode === 'remove' ? removalStateClasses : checkStateClasses;
        return Object.prototype.hasOwnProperty.call(classes, state) ? classes[state] : '';
    };

    // The summary above the rows: how many of the components on this
    // computer trust the certificate (on the removal screen: still trust it),
    // and apart from them how many are not on it; null without rows.
    service.summary = function (stores) {
        if (!angular.isArray(stores) || stores.length === 0) {
            return null;
        }
        var trusted = 0;
        var absent = 0;
        for (var i = 0; i < stores.length; i++) {
            if (stores[i] && stores[i].state === 'trusted') {
                trusted += 1;
            } else if (stores[i] && stores[i].state === 'absent') {
                absent += 1;
            }
        }
        var present = stores.length - absent;
        var key = '{0} of {1} components trust the Kestrune certificate.';
        if (service.mode === 'remove') {
            key = trusted === 0 ? 'No component on this computer trusts the Kestrune certificate.' :
                '{0} of {1} components still trust the Kestrune certificate.';
        }
        return {
            trust: formatText(translateFilter(key, service.language), [trusted, present]),
            absent: absent === 0 ? '' :
                formatText(translateFilter('Not on this computer: {0}.', service.language), [absent])
        };
    };

    function summaryText(stores) {
        var summary = service.summary(stores);
        return summary ? summary.trust + (summary.absent ? ' ' + summary.absent : '') : '';
    }

    // The run's steps as the bar counts them: a line per store, at most the
    // table's steps.
    service.stepsDone = function () {
        var lines = (service.installationInfo.log || []).length;
        return Math.min(lines, service.steps);
    };

    service.stepText = function () {
        return formatText(translateFilter('Step {0} of {1} done', service.language), [service.stepsDone(), service.steps]);
    };

    // What the page's live region says: each finished step of a run and its
    // outcome, the running check and its summary.
    service.announcement = function () {
        var info = service.installationInfo;
        if (service.mode === 'repair' && (service.repairing || service.repairOutcome)) {
            if (service.repairing) {
                return translateFilter('Repairing the components...', service.language);
            }
            var done = service.repairText(service.repairOutcome);
            if (service.checking || service.checkFailed) {
                return done;
            }
            return done + ' ' + summaryText(service.storeStates);
        }
        if (service.mode === 'check' || service.mode === 'repair') {
            if (service.checking) {
                return translateFilter('Checking the components...', service.language);
            }
            if (service.checkFailed) {
                return translateFilter('The check could not be completed', service.language);
            }
            return summaryText(service.storeStates);
        }
        if (!installStarted) {
            return '';
        }
        if (info.finish === true) {
            var outcome = translateFilter(outcomeText(info), service.language);
            return service.removalStates ? outcome + ' ' + summaryText(service.removalStates) : outcome;
        }
        return service.stepsDone() > 0 ? service.stepText() : '';
    };

    function outcomeText(info) {
        if (service.mode === 'remove') {
            return info.error ? 'Error removing certificate' : 'The certificate was removed';
        }
        if (info.error === 'error download certificate') {
            return 'Error downloading certificate';
        }
        return info.error ? 'Error installing certificate' : 'The installation was successful';
    }

    service.shutdown = function (completeReg) {
        $http.post(completeReg === true ? '/complete-reg' : '/shutdown');
    };

    return service;
}]);

function modeOf(hash) {
    if (hash === '#remove') {
        return 'remove';
    }
    if (hash === '#check') {
        return 'check';
    }
    if (hash === '#repair') {
        return 'repair';
    }
    return 'install';
}

// The status screen checks at once; the repair screen repairs first, and
// checks once the repair has ended.
angular.module('app').run(['appService', function (appService) {
    if (appService.mode === 'check') {
        appService.checkStores();
    } else if (appService.mode === 'repair') {
        appService.repair();
    }
}]);
