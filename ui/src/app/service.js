// The state that outlives views and dialogs, and every request to the program.
angular.module('app').factory('appService', ['$http', '$interval', '$mdDialog', function ($http, $interval, $mdDialog) {
    var getInfo = null;
    // install() runs once: both buttons of the browsers dialog (or a double
    // press) may lead here, and a second "/install" would start a second run.
    var installStarted = false;
    // Polls overlap, so replies may still arrive after the one that reported
    // the end; those must not open the closing dialog a second time.
    var finished = false;

    var service = {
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
        waitingToResponse: false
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
            service.showDialog(info.error ? templates.errorDialog : templates.successDialog);
        }
    }

    service.install = function () {
        if (installStarted) {
            return;
        }
        installStarted = true;
        service.hideDialog();
        $http.post('/install').then(function () {
            getInfo = $interval(function () {
                $http.post('/get-installation-info').then(onInstallationInfo);
            }, 100);
        });
        $http.post('/user-is-registered').then(function (reply) {
            service.userIsRegistered = !!(reply.data && reply.data.userIsRegistered === true);
        });
    };

    service.shutdown = function (completeReg) {
        $http.post(completeReg === true ? '/complete-reg' : '/shutdown');
    };

    return service;
}]);
