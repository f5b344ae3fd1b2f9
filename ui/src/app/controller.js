// One controller for four places: the page's heading (pageTitle), the page's
// app container (which reads only service.language for the text direction),
// the root component (whose
// activeView picks the stage) and every dialog (each gets a fresh scope, and
// reaches the shared state through `service`).
//
// The stages: "terms" (the installation's first screen), "remove" (the
// removal's first screen), "check" (the status of every store, after a
// repair too) and "install" (the bar and log of a running installation or
// removal). The page's address picks the first one (service.mode).
function AppController($scope, appService) {
    $scope.service = appService;
    $scope.activeView = { 'install': 'terms', 'repair': 'check' }[appService.mode] || appService.mode;
    // The page's heading (index.html), which names the screen.
    $scope.pageTitle = pageTitles[appService.mode];
    // The bar is full at the program's number of steps (service.steps): a
    // full run writes one line per store. Without that number it fills at
    // the end alone.
    $scope.progress = function () {
        var lines = (appService.installationInfo.log || []).length;
        if (appService.steps === 0) {
            return appService.installationInfo.finish === true ? 100 : 0;
        }
        // A run may write more lines than there are stores (several Java
        // runtimes, several Google Drive profiles).
        return Math.min(100, lines / appService.steps * 100);
    };
    $scope.accept = function () {
        $scope.activeView = 'install';
        appService.checkOpenedBrowsers();
    };
    $scope.remove = function () {
        $scope.activeView = 'install';
        appService.remove();
    };
}
AppController.$inject = ['$scope', 'appService'];

angular.module('app')
    .controller('appController', AppController)
    .component('appComponent', {
        controller: AppController,
        template: templates.main
    });
