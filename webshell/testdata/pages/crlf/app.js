const greeting = "привет";
function hello() {
  return greeting;
}
