// One controller for three places: the page's app container (which reads only
// service.language for the text direction), the root component (whose
// activeView picks the stage) and every dialog (each gets a fresh scope, and
// reaches the shared state through `service`).
function AppController($scope, appService) {
    $scope.service = appService;
    $scope.activeView = 'terms';
    // Number of log lines at which the progress bar is full.
    $scope.installationSteps = 8;
    $scope.accept = function () {
        $scope.activeView = 'install';
        appService.checkOpenedBrowsers();
    };
}
AppController.$inject = ['$scope', 'appService'];

angular.module('app')
    .controller('appController', AppController)
    .component('appComponent', {
        controller: AppController,
        template: templates.main
    });
