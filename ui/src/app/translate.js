// Texts of the wizard. An English key is at the same time the English text;
// only Hebrew has a table. The two support lines end with the telephone
// number in key and text alike, so the number is set in one place (the build).
var hebrewRows = [
    ['Kestrune Certificate Installation', 'התקנת תעודת אבטחה - Kestrune'],
    ['Welcome to the Kestrune Certificate Installation Wizard', 'ברוכים הבאים לאשף ההתקנה של אישור אבטחה - Kestrune'],
    ['End-User License Agreement', 'תנאי שימוש'],
    ['Accept and install', 'קבל והתקן'],
    ['Please close all open browsers before continuing', 'סגור את כל הדפדפנים לפני שנמשיך'],
    ['Continue', 'המשך'],
    ['I\'ve already closed, can continue', 'כבר סגרתי, אפשר להמשיך'],
    ['Close browsers for me and continue the installation', 'סגור בשבילי את הדפדפנים והמשך את ההתקנה'],
    ['The installation was succesful', 'ההתקנה הסתיימה בהצלחה'],
    ['Continue Kestrune signup', 'המשך את הרישום לKestrune'],
    ['Close', 'סגור'],
    ['Error!:', 'שגיאה!:'],
    ['Error downloading certificate', 'שגיאה בהורדת התעודה'],
    ['Error installing certificate', 'שגיאה בהתקנת התעודה'],
    ['You don\'t seem to be connected to a Kestrune network', 'נראה שאינכם מחוברים לרשת של Kestrune'],
    ['Please contact your Internet provider', 'אנא צרו קשר עם ספק האינטרנט שלכם'],
    ['or call our support at: ' + supportPhone, 'או התקשרו לתמיכה הטלפונית שלנו במספר: ' + supportPhone],
    ['Please contact our support at: ' + supportPhone, 'אנא צרו קשר עם התמיכה הטלפונית שלנו במספר: ' + supportPhone],
    ['The program is adding the certificate to all detected components.',
        'התוכנה מתקינה תעודת אבטחה בכל רכיב שהיא מכירה.'],
    ['I am aware that installing this certificate will allow Kestrune to decrypt my network traffic.',
        'ידוע לכם שהתקנת תעודת אבטחה מאפשרת לKestrune לפענח את התעבורה המוצפנת של הרשת שלכם.'],
    ['I am aware that Kestrune decrypts my network traffic for the purpose of filtering it.',
        'ידוע לכם שKestrune מפענחת את התעבורה המוצפנת לצורך סינון.'],
    ['Kestrune invests a reasonable amount of effort to provide you with a correctly working program, however it ' +
        'is very possible that despite our efforts there are still bugs/mistakes that may cause your computer to ' +
        'function incorrectly.',
        'Kestrune עושה מאמצים סבירים לספק לכם תוכנה נטולת בעיות ובאגים, אך יתכן מאד שלמרות מאמצינו עדיין ישנם ' +
        'באגים ובעיות שעלולים לשבש לכם את פעילות המחשב.'],
    ['This software is provided "as-is".', 'התוכנה מסופקת "כפי שהיא" AS-IS.'],
    ['You run this software at your own risk, Kestrune will not be liable for any damages that may arise from ' +
        'it\'s use.',
        'אתם מפעילים את התוכנה על אחריותכם בלבד, Kestrune לא תישא בכל נזק שיגרם משימוש בתוכנה.'],
    ['All rights reserved.', 'כל הזכויות שמורות.']
];

var translate = { he: {} };
(function () {
    for (var i = 0; i < hebrewRows.length; i++) {
        translate.he[hebrewRows[i][0]] = hebrewRows[i][1];
    }
})();

// eslint-disable-next-line es-x/no-iterator-prototype-filter -- AngularJS's module.filter, not an iterator's
angular.module('app').filter('translate', function () {
    return function (expression, language) {
        if (language === 'en') {
            return expression;
        }
        var table = Object.prototype.hasOwnProperty.call(translate, language) ? translate[language] : null;
        if (table && Object.prototype.hasOwnProperty.call(table, expression) && table[expression]) {
            return table[expression];
        }
        return expression;
    };
});
