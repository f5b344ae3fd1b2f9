// The state that outlives views and dialogs, and every request to the program.
angular.module('app').factory('appService', ['$http', '$interval', '$mdDialog', '$filter',
    function ($http, $interval, $mdDialog, $filter) {
    var getInfo = null;
    // install() and remove() run once, and only one of them: both buttons of
    // the browsers dialog (or a double press) may lead here, and a second
    // request would start nothing in the program anyway.
    var installStarted = false;
    // Polls overlap, so replies may still arrive after the one that reported
    // the end; those must not open the closing dialog a second time.
    var finished = false;

    var translateFilter = $filter('translate');

    var service = {
        // What the program opened the window for, by the page's address:
        // "remove" (#remove), "check" (#check) or "install" (anything else).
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
        checkFailed: false
    };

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

    service.showDialog = function (template) {
        return $mdDialog.show({
            template: template,
            parent: angular.element(document.getElementById('app-component')),
            controller: AppController,
            escapeToClose: false,
            clickOutsideToClose: false
        });
    };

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
                service.showDialog(info.error ? templates.removeErrorDialog : templates.removedDialog);
            } else {
                service.showDialog(info.error ? templates.errorDialog : templates.successDialog);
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
        $http.post('/install').then(pollInstallationInfo);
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
        $http.post('/remove').then(pollInstallationInfo);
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

    service.checkStores = function () {
        if (service.checking) {
            return;
        }
        service.checking = true;
        service.checkFailed = false;
        service.storeStates = null;
        $http.post('/check-stores').then(function (reply) {
            service.checking = false;
            var stores = angular.isObject(reply.data) ? reply.data.stores : null;
            if (angular.isArray(stores)) {
                service.storeStates = stores;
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

    service.storeLabel = function (name) {
        return labelFrom(storeLabels, name);
    };

    service.stateLabel = function (state) {
        return labelFrom(storeStateLabels, state);
    };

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
    return 'install';
}

// The status screen checks at once.
angular.module('app').run(['appService', function (appService) {
    if (appService.mode === 'check') {
        appService.checkStores();
    }
}]);
