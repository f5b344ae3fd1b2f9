// Texts of the wizard. An English key is at the same time the English text;
// only Hebrew has a table. The two support lines end with the telephone
// number in key and text alike, so the number is set in one place (the build).
var hebrewRows = [
    ['Kestrune Certificate Installation', 'התקנת תעודת אבטחה - Kestrune'],
    ['Kestrune Certificate Removal', 'הסרת תעודת אבטחה - Kestrune'],
    ['Kestrune Certificate Status', 'מצב תעודת אבטחה - Kestrune'],
    ['Kestrune Certificate Repair', 'תיקון תעודת אבטחה - Kestrune'],
    ['Welcome to the Kestrune Certificate Installation Wizard', 'ברוכים הבאים לאשף ההתקנה של אישור אבטחה - Kestrune'],
    ['End-User License Agreement', 'תנאי שימוש'],
    ['Accept and install', 'קבל והתקן'],
    ['Please close all open browsers before continuing', 'סגור את כל הדפדפנים לפני שנמשיך'],
    ['Continue', 'המשך'],
    ['I\'ve already closed, can continue', 'כבר סגרתי, אפשר להמשיך'],
    ['Close browsers for me and continue the installation', 'סגור בשבילי את הדפדפנים והמשך את ההתקנה'],
    ['The installation was successful', 'ההתקנה הסתיימה בהצלחה'],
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
    ['All rights reserved.', 'כל הזכויות שמורות.'],
    // Removal
    ['Remove the Kestrune certificate', 'הסרת תעודת האבטחה של Kestrune'],
    ['This will remove the Kestrune certificate from every component it was added to.',
        'התוכנה תסיר את תעודת האבטחה של Kestrune מכל רכיב שהיא הותקנה בו.'],
    ['Settings that were changed since are left as they are.', 'הגדרות ששונו מאז יישארו כפי שהן.'],
    ['Remove the certificate', 'הסר את התעודה'],
    ['The certificate was removed', 'התעודה הוסרה בהצלחה'],
    ['Error removing certificate', 'שגיאה בהסרת התעודה'],
    ['The certificate could not be removed from:', 'לא הצלחנו להסיר את התעודה מהרכיבים הבאים:'],
    // Status
    ['Certificate status on this computer', 'מצב תעודת האבטחה במחשב זה'],
    ['Checking the components...', 'בודק את הרכיבים...'],
    ['The check could not be completed', 'הבדיקה לא הושלמה'],
    ['Check again', 'בדוק שוב'],
    ['Trusted', 'התעודה מותקנת'],
    ['Not trusted', 'התעודה אינה מותקנת'],
    ['Not on this computer', 'לא קיים במחשב זה'],
    ['Installed', 'מותקנת'],
    ['Not installed', 'אינה מותקנת'],
    ['Component', 'רכיב'],
    ['State', 'מצב'],
    // {0} and {1} are numbers (see formatText).
    ['{0} of {1} components trust the Kestrune certificate.', '{0} מתוך {1} רכיבים סומכים על תעודת האבטחה של Kestrune.'],
    ['{0} of {1} components still trust the Kestrune certificate.',
        '{0} מתוך {1} רכיבים עדיין סומכים על תעודת האבטחה של Kestrune.'],
    ['No component on this computer trusts the Kestrune certificate.',
        'אף רכיב במחשב זה אינו סומך על תעודת האבטחה של Kestrune.'],
    ['Not on this computer: {0}.', 'לא קיימים במחשב זה: {0}.'],
    // The repair (see repairOutcomeTexts); {0} is a list of component labels.
    ['Repairing the components...', 'מתקן את הרכיבים...'],
    ['Repair progress', 'התקדמות התיקון'],
    ['Put back: {0}.', 'התעודה הותקנה מחדש ב: {0}.'],
    ['Put back: {0} and {1} more.', 'התעודה הותקנה מחדש ב: {0} ועוד {1}.'],
    ['Nothing needed repair.', 'לא היה צורך בתיקון.'],
    ['The certificate is not installed on this computer: there was nothing to repair.',
        'התעודה אינה מותקנת במחשב זה: לא היה מה לתקן.'],
    ['The repair could not be completed.', 'התיקון לא הושלם.'],
    ['Last repair:', 'התיקון האחרון:'],
    // The removal's outcome, a row per store (see removalStateLabels).
    ['No Kestrune certificate', 'אין תעודה של Kestrune'],
    ['Still trusts the certificate', 'עדיין סומך על התעודה'],
    ['Could not be removed', 'לא הוסרה'],
    ['Result per component', 'התוצאה בכל רכיב'],
    ['State per component', 'המצב בכל רכיב'],
    ['Log', 'יומן'],
    // What the page's live region and progress bars say.
    ['Installation progress', 'התקדמות ההתקנה'],
    ['Removal progress', 'התקדמות ההסרה'],
    ['Step {0} of {1} done', 'שלב {0} מתוך {1} הסתיים']
];

// The page's heading above each screen, by what the program opened the window
// for (service.mode).
var pageTitles = {
    'install': 'Kestrune Certificate Installation',
    'remove': 'Kestrune Certificate Removal',
    'check': 'Kestrune Certificate Status',
    'repair': 'Kestrune Certificate Repair'
};

// What a repair did, by its outcome (the status screen's lastRepair, the
// repair screen's own); "put back" names the stores (service.repairText).
var repairOutcomeTexts = {
    'nothing to put back': 'Nothing needed repair.',
    'nothing installed': 'The certificate is not installed on this computer: there was nothing to repair.',
    'failed': 'The repair could not be completed.'
};

// The labels of the states that /check-stores reports.
var storeStateLabels = {
    'trusted': 'Trusted',
    'not trusted': 'Not trusted',
    'absent': 'Not on this computer'
};

// The program's own store is the program itself, installed or not.
var programStateLabels = {
    'trusted': 'Installed',
    'not trusted': 'Not installed',
    'absent': 'Not on this computer'
};

// A store after a removal, by the check that follows it; a store the
// removal names as failed reads 'Could not be removed' whatever the check says.
var removalStateLabels = {
    'trusted': 'Still trusts the certificate',
    'not trusted': 'No Kestrune certificate',
    'absent': 'Not on this computer'
};

// `text` with each {N} replaced by values[N].
function formatText(text, values) {
    return String(text).replace(/\{(\d+)\}/g, function (whole, index) {
        return index < values.length ? String(values[index]) : whole;
    });
}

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
